#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "store/secret_store.h"

namespace vetrolog::test {

// A secret store in memory, for tests that do not need the desktop's one.
// Safe to use from a job's thread while the test thread reads it.
class MemorySecretStore final : public store::SecretStore {
 public:
  std::optional<std::string> read(const std::string& key) override;
  void write(const std::string& key, const std::string& value) override;
  void remove(const std::string& key) override;

  // A copy of every entry.
  std::map<std::string, std::string> entries() const;
  // While set, write throws like an unreachable store (naming the key).
  void failWrites(bool fail);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> entries_;
  bool failWrites_ = false;
};

}  // namespace vetrolog::test
