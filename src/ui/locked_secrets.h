#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "core/background.h"
#include "store/settings_record.h"
#include "ui/app_context.h"

namespace vetrolog::ui {

// What the day page says while the keyring keeps the tokens from being read.
inline constexpr const char* kKeyringLockedText =
    "The desktop's keyring is locked, so the tokens of your sources could not be read.";

// What the Retry button of that notice says while the desktop's prompt is up.
inline constexpr const char* kWaitingForUnlockText = "Waiting for the keyring\u2026";

// Takes the secrets that were read again after a locked start into the
// context: the values in `read` of the keys that were locked and are no more.
// A key that a save replaced in the meantime keeps the saved value.
void takeRereadSecrets(AppContext& context, const store::Settings& read,
                       const std::set<std::string>& stillLocked);

// Asks the desktop to unlock the keyring (its own prompt, answered by the
// user) and reads the locked secrets again, off the main loop. `done` follows
// on the loop with the context updated. For a user's action only.
std::unique_ptr<core::BackgroundTask> unlockSecrets(AppContext& context,
                                                    std::function<void()> done);

}  // namespace vetrolog::ui
