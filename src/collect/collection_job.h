#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "collect/collection_run.h"
#include "core/background.h"
#include "core/collect_log.h"
#include "core/event_loop.h"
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
};

// How a run ended: its result, or the error that ended it (ok is false then).
struct CollectionOutcome {
  bool ok = false;
  std::exception_ptr error;
  std::vector<core::CollectLog::Entry> lines;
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
