#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace vetrolog::store {

// What a read of several entries found: the values, and the keys whose entry
// exists but could not be read because the keyring is locked.
struct SecretReading {
  std::map<std::string, std::string> values;
  std::set<std::string> locked;
  // Why no entry could be read at all (no Secret Service on the session bus).
  std::optional<std::string> unreachable = std::nullopt;
};

// The desktop's secret store: one entry per key. The real one talks to the
// Secret Service; tests may use an in-memory one. Calls may come from any
// thread.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The stored value, or none when there is no entry or no store is reachable.
  virtual std::optional<std::string> read(const std::string& key) = 0;
  // The stored values of those of `keys` that have one. A store that can ask
  // for several entries at once does so; by default each key is read alone.
  virtual SecretReading readAll(const std::vector<std::string>& keys) {
    SecretReading reading;
    for (const std::string& key : keys) {
      if (auto value = read(key)) reading.values.emplace(key, std::move(*value));
    }
    return reading;
  }
  // Asks the desktop to unlock the keyring. The desktop shows its own prompt,
  // so call this only when the user acted, and never on the main loop: it
  // waits for the answer, or until `stop` is requested, which withdraws the
  // prompt. True when the keyring is unlocked afterwards.
  virtual bool unlock(std::stop_token /*stop*/) { return true; }
  // Throws std::runtime_error naming the key and the cause when it cannot store.
  virtual void write(const std::string& key, const std::string& value) = 0;
  virtual void remove(const std::string& key) = 0;
};

// How long a user's action waits for the answer to the desktop's unlock
// prompt. A desktop that cannot show the prompt (no prompter, a remote
// session) never answers, so past this the keyring counts as locked.
inline constexpr std::chrono::seconds kUnlockPatience{60};

// Unlocks through the desktop's prompt, giving up when `stop` is requested
// or `patience` passes. True when the keyring is unlocked afterwards.
bool unlockWithin(SecretStore& secrets, std::stop_token stop,
                  std::chrono::milliseconds patience = kUnlockPatience);

}  // namespace vetrolog::store
