/*
 * Reads locked secrets again on a background thread and merges them into the context once that is
 * done. The thread fills a shared copy of the settings, not the context's own, and the completion
 * then takes over just the keys that became readable.
 */
#include "ui/locked_secrets.h"

#include <utility>

#include "core/log.h"
#include "core/text.h"
#include "store/secret_store.h"
#include "store/settings.h"

namespace vetrolog::ui {

void takeRereadSecrets(AppContext& context, const store::Settings& read,
                       const std::set<std::string>& stillLocked) {
  std::set<std::string> locked;
  // Walks the context's present set, not the one captured at the start: a key removed from it in
  // the meantime is skipped, so the older reading does not overwrite its value.
  for (const std::string& key : context.lockedSecrets) {
    if (stillLocked.contains(key)) {
      locked.insert(key);
    } else {
      context.settings.set(key, read.get(key));
    }
  }
  context.lockedSecrets = std::move(locked);
}

std::unique_ptr<core::BackgroundTask> unlockSecrets(AppContext& context,
                                                    std::function<void()> done) {
  struct Shared {
    store::Settings settings;
    std::set<std::string> stillLocked;
  };
  auto shared = std::make_shared<Shared>(Shared{context.settings, context.lockedSecrets});
  auto secrets = context.secrets;
  const std::set<std::string> locked = context.lockedSecrets;
  auto work = [shared, secrets, locked](std::stop_token stop) {
    store::unlockWithin(*secrets, stop);
    shared->stillLocked = store::rereadSecrets(*secrets, shared->settings, locked);
  };
  auto finished = [&context, shared, done = std::move(done)](std::exception_ptr error) {
    // After a failure the context keeps its locked set, so a later attempt covers the same keys;
    // `done` runs either way.
    if (error) {
      core::logError("Reading the secrets again failed: " + core::errorMessage(error));
    } else {
      takeRereadSecrets(context, shared->settings, shared->stillLocked);
    }
    if (done) done();
  };
  return core::runInBackground(context.loop, std::move(work), std::move(finished));
}

}  // namespace vetrolog::ui
