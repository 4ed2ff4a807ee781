#pragma once

#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "store/secret_store.h"

namespace vetrolog::shell {

// The desktop's Secret Service (libsecret): one entry per key in the default
// collection, found again by the application identifier and the key.
//
// Every call but `unlock` is synchronous and short: it is made from the main
// thread and from jobs' threads, so it never unlocks a locked collection (that
// needs a prompt) and reports the lock instead.
class SecretServiceStore final : public store::SecretStore {
 public:
  // `applicationId` names this program's entries; tests pass their own so that
  // they can run side by side in one keyring.
  explicit SecretServiceStore(std::string applicationId = secretScope());

  // "com.vetrolog.desktop", or the environment variable VETROLOG_SECRET_SCOPE
  // when it is set and not empty, so that programs run by tests keep their
  // entries apart in one keyring.
  static std::string secretScope();

  // Reads give none when no Secret Service is reachable or the entry is locked.
  std::optional<std::string> read(const std::string& key) override;
  // One search for all of them, and one request for their values.
  // Entries in a locked keyring are reported, not unlocked.
  store::SecretReading readAll(const std::vector<std::string>& keys) override;
  // Unlocks the default keyring and any other holding an entry of this
  // program, through the desktop's prompt. A stop withdraws the prompt.
  bool unlock(std::stop_token stop) override;
  // Throws std::runtime_error naming the key and the cause; never falls back
  // to storing the value anywhere else.
  void write(const std::string& key, const std::string& value) override;
  // Succeeds when there is nothing to remove, also when no store is reachable;
  // throws when an entry exists but cannot be removed.
  void remove(const std::string& key) override;

 private:
  std::string applicationId_;
};

// Starts connecting to the Secret Service on the main loop, so that the first
// read does not wait for the connection. Without a reachable service nothing
// happens here; reads report that as before.
void connectSecretServiceAhead();

}  // namespace vetrolog::shell
