#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "collect/collection_run.h"
#include "core/background.h"
#include "core/event_loop.h"
#include "core/job_guard.h"
#include "core/time.h"
#include "store/database.h"
#include "store/secret_store.h"
#include "store/settings_record.h"

namespace vetrolog::collect {

// What the automatic collector reads each time it needs it, so that saved
// settings take effect at once.
struct AutoCollectorContext {
  core::EventLoop& loop;
  core::JobGuard& jobs;
  // The main thread's connection, for the sync states; a run opens its own.
  store::Database& db;
  std::function<const store::Settings&()> settings;
  // The secret settings that a locked keyring kept from being read; a run
  // reads them again (never with a prompt) and hands back what it found.
  std::shared_ptr<store::SecretStore> secrets{};
  std::function<std::set<std::string>()> lockedSecrets{};
  std::function<void(const store::Settings& read, const std::set<std::string>& stillLocked)>
      secretsReread{};
  // Renders the current page again.
  std::function<void()> refresh;
  // While one of these holds, a finished run leaves the page as it is: a
  // re-render would throw away what the user is typing.
  std::function<bool()> dialogOpen;
  std::function<bool()> settingsShown;
  CollectorFactory makeCollectors = buildCollectors;
};

// Starts an incremental collection run, the job "automatic collection",
// every `auto_collect_minutes` minutes while the application is open.
class AutoCollector {
 public:
  static constexpr std::chrono::milliseconds kFloor{5'000};
  static constexpr std::chrono::milliseconds kBusyRetry{60'000};
  static constexpr const char* kJobName = "automatic collection";

  explicit AutoCollector(AutoCollectorContext context);
  AutoCollector(const AutoCollector&) = delete;
  AutoCollector& operator=(const AutoCollector&) = delete;
  // Stops a run in flight and waits for it.
  ~AutoCollector();

  // Arms the one timer for the next run: `minutes` after the later of the
  // last run since start-up and the newest recorded run, but never sooner
  // than 5 seconds from now. No timer while the interval is 0.
  void schedule();
  // Starts a run now, unless no source is configured (then it only schedules
  // again) or another job runs (then it looks again a minute later).
  void run();
  // The one-line status for the day page.
  std::string describe() const;
  // The interval setting as whole minutes; 0 (off) when it is not a number.
  int minutes() const;

  // Whether a run is in flight.
  bool running() const { return task_ != nullptr; }

 private:
  struct LastRun {
    core::Instant at;
    bool ok = false;
  };

  void arm(std::chrono::milliseconds delay);
  void finish(bool ok);

  AutoCollectorContext context_;
  std::optional<core::TimerId> timer_;
  std::optional<LastRun> last_;
  core::JobLease lease_;
  std::unique_ptr<core::BackgroundTask> task_;
  // Expires when the collector goes, so that a completion posted late finds
  // nothing to call.
  std::shared_ptr<AutoCollector*> self_;
};

// The `auto_collect_minutes` value as whole minutes, cut towards zero; 0 for
// text that is not a number and for negative numbers.
int autoCollectMinutes(std::string_view text);

}  // namespace vetrolog::collect
