#include "support/memory_secret_store.h"

#include <stdexcept>

namespace vetrolog::test {

void MemorySecretStore::waitWhileHeld(std::unique_lock<std::mutex>& lock) {
  if (!hold_) return;
  ++held_;
  changed_.notify_all();
  changed_.wait_for(lock, *hold_, [this] { return !hold_; });
  --held_;
}

std::optional<std::string> MemorySecretStore::read(const std::string& key) {
  std::unique_lock lock(mutex_);
  waitWhileHeld(lock);
  if (locked_ || unreachable_) return std::nullopt;
  const auto found = entries_.find(key);
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

void MemorySecretStore::write(const std::string& key, const std::string& value) {
  std::scoped_lock lock(mutex_);
  if (unreachable_) {
    throw std::runtime_error("Could not store " + key +
                             " in the desktop's secret store: The name org.freedesktop.secrets "
                             "was not provided by any .service files");
  }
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
  std::unique_lock lock(mutex_);
  waitWhileHeld(lock);
  store::SecretReading reading;
  if (unreachable_) {
    reading.unreachable = "The name org.freedesktop.secrets was not provided by any .service files";
    return reading;
  }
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

void MemorySecretStore::setUnreachable(bool unreachable) {
  std::scoped_lock lock(mutex_);
  unreachable_ = unreachable;
}

void MemorySecretStore::holdReads(std::chrono::milliseconds timeout) {
  std::scoped_lock lock(mutex_);
  hold_ = timeout;
}

void MemorySecretStore::releaseReads() {
  std::scoped_lock lock(mutex_);
  hold_.reset();
  changed_.notify_all();
}

bool MemorySecretStore::waitForHeldRead(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return held_ > 0; });
}

void MemorySecretStore::failWrites(bool fail) {
  std::scoped_lock lock(mutex_);
  failWrites_ = fail;
}

}  // namespace vetrolog::test
