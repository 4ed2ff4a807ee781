#include "support/signing_key.h"

#include <sodium.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "support/child_process.h"

namespace vetrolog::test {
namespace {

void runMinisign(const std::vector<std::string>& arguments) {
  const ChildResult result = runChild(arguments, {});
  if (result.exitCode != 0) throw std::runtime_error("minisign failed: " + result.output);
}

}  // namespace

std::string toBase64(const std::string& bytes) {
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating zero
  return text;
}

std::string fromBase64(const std::string& text) {
  std::string bytes(text.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), "\n", &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    throw std::runtime_error("not Base64: " + text);
  }
  bytes.resize(length);
  return bytes;
}

std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void writeFile(const std::filesystem::path& file, const std::string& bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

SigningKey::SigningKey() : public_(dir_.path() / "key.pub"), secret_(dir_.path() / "key.key") {
  runMinisign({"minisign", "-G", "-W", "-p", public_.string(), "-s", secret_.string()});
}

std::string SigningKey::publicKeyBase64() const {
  return toBase64(readFile(public_));
}

std::string SigningKey::sign(const std::string& data, bool legacy,
                             const std::string& trustedComment) const {
  const TempDir scratch;
  const auto file = scratch.path() / "package";
  const auto signature = scratch.path() / "package.minisig";
  writeFile(file, data);
  std::vector<std::string> arguments{"minisign", "-S",          "-s", secret_.string(),
                                     "-m",       file.string(), "-x", signature.string(),
                                     "-t",       trustedComment};
  if (legacy) arguments.push_back("-l");
  runMinisign(arguments);
  return toBase64(readFile(signature));
}

}  // namespace vetrolog::test
