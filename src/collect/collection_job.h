#pragma once

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "collect/collection_run.h"
#include "core/background.h"
#include "core/collect_log.h"
#include "core/event_loop.h"
#include "store/secret_store.h"
#include "store/settings_record.h"

namespace vetrolog::collect {

// A collection run to start on a thread of its own.
struct CollectionJob {
  // The application's database file; the run opens its own connection to it.
  std::filesystem::path databaseFile;
  // A copy: a save while the run goes on does not change it.
  store::Settings settings;
  CollectRequest request;
  CollectorFactory makeCollectors = buildCollectors;
  // What the job runs instead of runCollection with the request (a backfill).
  std::function<bool(const RunContext& run, core::CollectLog& log)> work{};
  // Secret settings that a locked keyring kept from being read: the run reads
  // them again first. Only a run the user started unlocks the keyring first,
  // which shows the desktop's prompt.
  std::shared_ptr<store::SecretStore> secrets{};
  std::set<std::string> lockedSecrets{};
  bool unlockFirst = false;
  // How long the unlock prompt may go unanswered before the run ends.
  std::chrono::milliseconds unlockPatience = store::kUnlockPatience;
  // Ends the wait for the prompt too, besides the task's own stop: the stop
  // of a backfill, which otherwise only ends it between days.
  std::stop_token stopWaiting{};
};

// The line a run the user started writes while the desktop's unlock prompt is
// up, and the error that ends it when the keyring stays locked.
inline constexpr const char* kWaitingForKeyring =
    "Waiting for the desktop's keyring to be unlocked\u2026";
inline constexpr const char* kKeyringStillLocked =
    "The desktop's keyring is still locked, so nothing was collected: unlock it, then try "
    "again.";

// How a run ended: its result, or the error that ended it (ok is false then).
struct CollectionOutcome {
  bool ok = false;
  std::exception_ptr error;
  std::vector<core::CollectLog::Entry> lines;
  // When the job had locked secrets: the settings as the run used them and the
  // keys that are still locked.
  std::optional<store::Settings> rereadSettings{};
  std::set<std::string> stillLocked{};
};

// Starts the run in the background. Each log entry is handed to `onLine` on
// the loop as it is written, in order, and `onDone` follows the last one.
// Destroying the task stops the run and waits for its thread; the callbacks
// may still be posted then, so they must not outlive what they capture.
std::unique_ptr<core::BackgroundTask> startCollection(
    core::EventLoop& loop, CollectionJob job,
    std::function<void(const core::CollectLog::Entry& line)> onLine,
    std::function<void(CollectionOutcome outcome)> onDone);

}  // namespace vetrolog::collect
