#include "support/memory_secret_store.h"

#include <stdexcept>

namespace vetrolog::test {

std::optional<std::string> MemorySecretStore::read(const std::string& key) {
  std::scoped_lock lock(mutex_);
  const auto found = entries_.find(key);
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

void MemorySecretStore::write(const std::string& key, const std::string& value) {
  std::scoped_lock lock(mutex_);
  if (failWrites_) {
    throw std::runtime_error("Could not store " + key +
                             " in the desktop's secret store: the test store refuses writes");
  }
  entries_[key] = value;
}

void MemorySecretStore::remove(const std::string& key) {
  std::scoped_lock lock(mutex_);
  entries_.erase(key);
}

std::map<std::string, std::string> MemorySecretStore::entries() const {
  std::scoped_lock lock(mutex_);
  return entries_;
}

void MemorySecretStore::failWrites(bool fail) {
  std::scoped_lock lock(mutex_);
  failWrites_ = fail;
}

}  // namespace vetrolog::test
