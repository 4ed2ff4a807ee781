#pragma once

#include <chrono>
#include <condition_variable>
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
  // While locked, entries read as locked and cannot be changed, like a locked
  // keyring's.
  std::optional<std::string> read(const std::string& key) override;
  store::SecretReading readAll(const std::vector<std::string>& keys) override;
  void write(const std::string& key, const std::string& value) override;
  void remove(const std::string& key) override;
  // Counts the call; unlocks when the user would answer the prompt.
  bool unlock(std::stop_token stop) override;

  // A copy of every entry.
  std::map<std::string, std::string> entries() const;
  // While set, write throws like an unreachable store (naming the key).
  void failWrites(bool fail);
  // While set, writing this one key throws.
  void failWritesOf(const std::string& key);
  void setLocked(bool locked);
  // Whether a prompt would be answered by unlocking; true by default.
  void answerUnlock(bool unlock);
  int unlockCalls() const;
  // While set, the store reads like one that is not on the session bus.
  void setUnreachable(bool unreachable);
  // Reads wait, like a Secret Service that does not answer, until
  // releaseReads() or, so that no test hangs, the time-out passes.
  void holdReads(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  void releaseReads();
  // Waits until a read is held; false on the time-out.
  bool waitForHeldRead(std::chrono::milliseconds timeout = std::chrono::seconds(5));

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> entries_;
  bool failWrites_ = false;
  std::string failingKey_;
  bool locked_ = false;
  bool answer_ = true;
  int unlockCalls_ = 0;
  bool unreachable_ = false;
  std::optional<std::chrono::milliseconds> hold_;
  int held_ = 0;
  std::condition_variable changed_;

  // Waits while reads are held; takes and gives back the lock.
  void waitWhileHeld(std::unique_lock<std::mutex>& lock);
};

}  // namespace vetrolog::test
