#pragma once

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace vetrolog::test {

// A minisign key pair made for one test by the minisign tool, without a
// password, in a folder of its own.
class SigningKey {
 public:
  SigningKey();

  // The public-key file as Base64 text (152 characters), as the program takes it.
  std::string publicKeyBase64() const;
  const std::filesystem::path& secretKeyFile() const { return secret_; }

  // The .minisig file of `data` as Base64 text, as the update feed carries it.
  // `legacy` signs the data itself rather than its BLAKE2b hash.
  std::string sign(const std::string& data, bool legacy = false,
                   const std::string& trustedComment = "vetrolog test package") const;

 private:
  TempDir dir_;
  std::filesystem::path public_;
  std::filesystem::path secret_;
};

std::string toBase64(const std::string& bytes);
std::string fromBase64(const std::string& text);

std::string readFile(const std::filesystem::path& file);
void writeFile(const std::filesystem::path& file, const std::string& bytes);

}  // namespace vetrolog::test
