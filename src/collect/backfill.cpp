#include "collect/backfill.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>

#include "collect/event.h"
#include "collect/event_store.h"
#include "core/text.h"
#include "core/time.h"

namespace vetrolog::collect {
namespace {

using core::Instant;

bool admits(const std::vector<std::string>& filter, const std::string& source) {
  return filter.empty() || std::ranges::find(filter, source) != filter.end();
}

// The oldest and newest day of the request; none after an error line.
struct Period {
  Instant oldest;
  Instant newest;
};

std::optional<Period> periodOf(const BackfillRequest& request, const core::Zone& zone,
                               const std::string& dayStart, core::CollectLog& log) {
  Period period;
  try {
    period.oldest = core::parseDayArgument(request.since, zone, dayStart);
    period.newest = core::parseDayArgument(request.until.value_or("today"), zone, dayStart);
  } catch (const core::DateArgumentError& refused) {
    log.error(refused.what());
    return std::nullopt;
  }
  if (const auto problem = backfillPeriodProblem(period.oldest, period.newest,
                                                 core::activityToday(zone, dayStart))) {
    log.error(*problem);
    return std::nullopt;
  }
  return period;
}

}  // namespace

std::optional<std::string> backfillPeriodProblem(const Instant& oldest, const Instant& newest,
                                                 const Instant& today) {
  // A day that has not begun has nothing to collect, and its window would
  // end (now) before it starts.
  const std::string last = core::formatDay(today);
  if (core::formatDay(oldest) > last) return "The oldest day cannot be after today.";
  if (newest < oldest) return "The newest day is before the oldest one.";
  if (core::formatDay(newest) > last) return "The newest day cannot be after today.";
  return std::nullopt;
}

bool runBackfill(const RunContext& run, const BackfillRequest& request, core::CollectLog& log) {
  const store::Settings& settings = run.settings;
  const core::Zone zone = core::settingZone(settings.get("timezone"));
  const std::string& dayStart = settings.get("day_start");
  const std::optional<Period> period = periodOf(request, zone, dayStart, log);
  if (!period) return false;

  CollectorSet collectors = run.makeCollectors(
      settings, run.db, run.secrets, [&log](const std::string& source, const std::string& text) {
        log.warn(fmt::format("[{}] {}", source, text));
      });
  std::erase_if(collectors, [&](const std::unique_ptr<Collector>& collector) {
    const std::string source = collector->source();
    if (!admits(request.sources, source)) return true;
    if (collector->isConfigured()) return false;
    log.warn(fmt::format("[{}] not configured, skipped", source));
    return true;
  });
  if (collectors.empty()) {
    log.error("No configured source to collect.");
    return false;
  }

  std::vector<std::string> names;
  for (const auto& collector : collectors) names.push_back(collector->source());
  const bool paced = std::ranges::find(names, sources::kGithub) != names.end();
  const double pace = std::max(0.0, request.delay.value_or(kDefaultBackfillDelaySeconds));
  const auto paceMs = std::chrono::milliseconds(std::llround(pace * 1000));
  // Rounded: the days on which the clocks change last 23 or 25 hours.
  const int total =
      static_cast<int>(std::lround(core::daysBetween(period->oldest, period->newest))) + 1;
  log.info(fmt::format("Collecting {} day(s) from {} back to {}: {}", total,
                       core::formatDay(period->newest), core::formatDay(period->oldest),
                       fmt::join(names, ", ")));

  int done = 0;
  for (Instant day = period->newest; day >= period->oldest; day = day.minusDays(1)) {
    const std::string label = core::formatDay(day);
    if (request.signal.stop_requested()) {
      log.warn(fmt::format(
          "Stopped before {}: {} day(s) collected. Resume with the newest day set to {}.", label,
          done, label));
      return false;
    }
    const Instant began = Instant::now();
    const core::DayWindow window = core::dayWindow(day, dayStart);
    const Instant start = window.start.toUtc();
    const Instant end = core::earlierOf(window.end, began).toUtc();

    std::vector<std::string> pairs;
    for (const auto& collector : collectors) {
      const std::string source = collector->source();
      try {
        const std::size_t count = collectAndStore(run.db, *collector, start, end, run.stop);
        pairs.push_back(fmt::format("{} {}", source, count));
      } catch (...) {
        log.error(fmt::format("Stopped on {} ({}): {}", label, source,
                              core::errorMessage(std::current_exception())));
        log.line(fmt::format(
            "{} day(s) collected before the problem. After fixing it, resume with the newest day "
            "set to {}.",
            done, label));
        return false;
      }
    }
    done += 1;
    log.line(fmt::format("{}  {}  ({}/{})", label, fmt::join(pairs, "  "), done, total));

    const auto wait = paceMs - (Instant::now() - began);
    if (paced && wait.count() > 0) core::sleep(wait.count(), request.signal);
  }

  // Its failure is only a warning: the days themselves are collected.
  refreshTicketSummaries(run, log, StepLevel::warning);
  log.info(fmt::format("Done: {} day(s) collected.", done));
  return true;
}

}  // namespace vetrolog::collect
