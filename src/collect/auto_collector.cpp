#include "collect/auto_collector.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <utility>

#include "collect/collection_job.h"
#include "collect/sync_state.h"
#include "core/log.h"
#include "core/text.h"
#include "store/settings.h"

namespace vetrolog::collect {
namespace {

using namespace std::chrono;

core::Instant instantOf(system_clock::time_point point) {
  return core::Instant::fromSystemTime(point);
}

}  // namespace

int autoCollectMinutes(std::string_view text) {
  const std::optional<double> value = core::parseNumber(text);
  if (!value || *value <= 0) return 0;
  const double whole = std::trunc(*value);
  // A huge interval is as good as off, and must not overflow the timer.
  constexpr double kMost = std::numeric_limits<int>::max();
  return static_cast<int>(std::min(whole, kMost));
}

AutoCollector::AutoCollector(AutoCollectorContext context)
    : context_(std::move(context)), self_(std::make_shared<AutoCollector*>(this)) {}

AutoCollector::~AutoCollector() {
  self_.reset();
  if (timer_) context_.loop.cancelTimer(*timer_);
  // Stops the run and waits for its thread; its completion finds no collector.
  task_.reset();
}

int AutoCollector::minutes() const {
  return autoCollectMinutes(context_.settings().get("auto_collect_minutes"));
}

void AutoCollector::arm(milliseconds delay) {
  if (timer_) context_.loop.cancelTimer(*timer_);
  timer_ = context_.loop.startTimer(delay, [this] {
    timer_.reset();
    run();
  });
}

void AutoCollector::schedule() {
  if (timer_) {
    context_.loop.cancelTimer(*timer_);
    timer_.reset();
  }
  const int interval = minutes();
  if (interval == 0) return;

  std::optional<core::Instant> latest;
  if (last_) latest = last_->at;
  try {
    const std::optional<core::Instant> recorded = latestSyncRun(context_.db);
    if (recorded && (!latest || *recorded > *latest)) latest = recorded;
  } catch (const std::exception& error) {
    // The sync states are only a hint for the due time; the run itself will
    // report a database that cannot be read.
    core::logError(fmt::format("Automatic collection: could not read the last run: {}",
                               core::errorMessage(error)));
  }
  const core::Instant now = instantOf(context_.loop.now());
  const core::Instant due = latest ? *latest + std::chrono::minutes(interval) : now;
  arm(std::max<milliseconds>(kFloor, due - now));
}

void AutoCollector::run() {
  const store::Settings& settings = context_.settings();
  std::set<std::string> locked;
  if (context_.lockedSecrets) locked = context_.lockedSecrets();
  // Tokens behind a locked keyring may be there: the run reads them again.
  if (!store::isAnySourceConfigured(settings) && locked.empty()) {
    schedule();
    return;
  }
  if (context_.jobs.busy() || task_) {
    arm(kBusyRetry);
    return;
  }
  try {
    lease_ = context_.jobs.acquire(kJobName);
  } catch (const std::exception&) {
    finish(false);
    return;
  }
  CollectionJob job{context_.db.file(), settings, CollectRequest{}, context_.makeCollectors};
  job.secrets = context_.secrets;
  job.lockedSecrets = std::move(locked);
  std::weak_ptr<AutoCollector*> self = self_;
  try {
    task_ = startCollection(
        context_.loop, std::move(job),
        [](const core::CollectLog::Entry& line) {
          // Nobody watches an automatic run; its failures go to the sync states
          // and, for whoever looks into a problem, to the application's log.
          if (line.level == core::CollectLog::Level::error) {
            core::logError(fmt::format("Automatic collection: {}", line.text));
          }
        },
        [self](CollectionOutcome outcome) {
          const auto alive = self.lock();
          if (!alive) return;
          if (outcome.rereadSettings && (*alive)->context_.secretsReread) {
            (*alive)->context_.secretsReread(*outcome.rereadSettings, outcome.stillLocked);
          }
          if (outcome.error) {
            core::logError(
                fmt::format("Automatic collection failed: {}", core::errorMessage(outcome.error)));
          }
          (*alive)->finish(outcome.ok);
        });
  } catch (const std::exception& error) {
    // No thread, no completion: the guard must not stay taken.
    core::logError(fmt::format("Automatic collection failed: {}", core::errorMessage(error)));
    finish(false);
  }
}

void AutoCollector::finish(bool ok) {
  // Before the guard goes idle: its listeners show describe() at once, and
  // without a re-render that is what the status line keeps.
  last_ = LastRun{instantOf(context_.loop.now()), ok};
  lease_.release();
  task_.reset();
  const bool blocked = (context_.dialogOpen && context_.dialogOpen()) ||
                       (context_.settingsShown && context_.settingsShown());
  if (!blocked && context_.refresh) context_.refresh();
  schedule();
}

std::string AutoCollector::describe() const {
  const int interval = minutes();
  if (interval == 0) return "Automatic collection off.";
  std::string tail;
  if (last_) {
    const core::Zone zone = core::settingZone(context_.settings().get("timezone"));
    tail = fmt::format(" \u00b7 last {}{}", last_->at.toZone(zone).format("HH:mm"),
                       last_->ok ? "" : " (failed)");
  }
  return fmt::format("Automatic collection every {} min{}.", interval, tail);
}

}  // namespace vetrolog::collect
