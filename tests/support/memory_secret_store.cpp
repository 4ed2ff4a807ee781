#include "support/memory_secret_store.h"

#include <stdexcept>

namespace vetrolog::test {

std::optional<std::string> MemorySecretStore::read(const std::string& key) {
  std::scoped_lock lock(mutex_);
  if (locked_) return std::nullopt;
  const auto found = entries_.find(key);
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

void MemorySecretStore::write(const std::string& key, const std::string& value) {
  std::scoped_lock lock(mutex_);
  if (failWrites_ || key == failingKey_) {
    throw std::runtime_error("Could not store " + key +
                             " in the desktop's secret store: the test store refuses writes");
  }
  if (locked_) {
    throw std::runtime_error("Could not store " + key +
                             " in the desktop's secret store: the default keyring is locked; "
                             "unlock it first");
  }
  entries_[key] = value;
}

void MemorySecretStore::remove(const std::string& key) {
  std::scoped_lock lock(mutex_);
  if (locked_ && entries_.contains(key)) {
    throw std::runtime_error("Could not remove " + key +
                             " from the desktop's secret store: the keyring is locked");
  }
  entries_.erase(key);
}

store::SecretReading MemorySecretStore::readAll(const std::vector<std::string>& keys) {
  std::scoped_lock lock(mutex_);
  store::SecretReading reading;
  for (const std::string& key : keys) {
    const auto found = entries_.find(key);
    if (found == entries_.end()) continue;
    if (locked_) {
      reading.locked.insert(key);
    } else {
      reading.values.emplace(key, found->second);
    }
  }
  return reading;
}

bool MemorySecretStore::unlock(std::stop_token /*stop*/) {
  std::scoped_lock lock(mutex_);
  ++unlockCalls_;
  if (answer_) locked_ = false;
  return !locked_;
}

void MemorySecretStore::failWritesOf(const std::string& key) {
  std::scoped_lock lock(mutex_);
  failingKey_ = key;
}

void MemorySecretStore::setLocked(bool locked) {
  std::scoped_lock lock(mutex_);
  locked_ = locked;
}

void MemorySecretStore::answerUnlock(bool unlock) {
  std::scoped_lock lock(mutex_);
  answer_ = unlock;
}

int MemorySecretStore::unlockCalls() const {
  std::scoped_lock lock(mutex_);
  return unlockCalls_;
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
