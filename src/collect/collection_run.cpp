#include "collect/collection_run.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <exception>

#include "collect/event_store.h"
#include "collect/github/github_collector.h"
#include "collect/gitlab/gitlab_collector.h"
#include "collect/jira/jira_collector.h"
#include "collect/sync_state.h"
#include "collect/teams/teams_graph_collector.h"
#include "collect/teams/teams_ics_collector.h"
#include "collect/ticket_refs.h"
#include "collect/ticket_summaries.h"
#include "collect/work_items_refresher.h"
#include "core/text.h"

namespace vetrolog::collect {
namespace {

using namespace std::chrono_literals;
using core::Instant;

constexpr std::chrono::hours kDay{24};

bool admits(const std::vector<std::string>& filter, const std::string& source) {
  return filter.empty() || std::find(filter.begin(), filter.end(), source) != filter.end();
}

std::string logTime(const Instant& instant, const core::Zone& zone) {
  return instant.toZone(zone).format("yyyy-MM-dd HH:mm");
}

void logStopped(core::CollectLog& log) {
  log.error(kCollectionStopped);
}

}  // namespace

CollectorSet buildCollectors(const store::Settings& settings, store::Database& db,
                             std::shared_ptr<store::SecretStore> secrets, SourceNotice notice) {
  // One finder for the ticket keys in titles and branch names, shared by the
  // collectors that look for them.
  const TicketRefFinder refs(settings.get("jira.project_keys"));
  CollectorSet set;
  set.push_back(
      std::make_unique<GitHubCollector>(GitHubConfig{core::trim(settings.get("github.token")),
                                                     core::trim(settings.get("github.username"))},
                                        refs, [notice](std::string_view text) {
                                          if (notice) notice("github", std::string(text));
                                        }));
  set.push_back(std::make_unique<GitLabCollector>(
      GitLabConfig{settings.get("gitlab.url"), core::trim(settings.get("gitlab.token"))}, refs));
  set.push_back(std::make_unique<JiraCollector>(
      JiraConfig{settings.get("jira.url"), settings.get("jira.email"), settings.get("jira.token")},
      settings.get("timezone")));
  // A filled-in client ID wins over the calendar link; with neither, the
  // Graph collector is made and reports itself not configured.
  const std::string& clientId = settings.get("teams.client_id");
  const std::string& icsUrl = settings.get("teams.ics_url");
  if (!core::isFilled(clientId) && core::isFilled(icsUrl)) {
    set.push_back(std::make_unique<teams::TeamsIcsCollector>(icsUrl, refs));
  } else {
    set.push_back(std::make_unique<teams::TeamsGraphCollector>(
        core::trim(clientId), teams::teamsGraphAuthFor(settings, db, std::move(secrets)), refs));
  }
  return set;
}

std::optional<CollectWindow> requestedWindow(const CollectRequest& request, const core::Zone& zone,
                                             std::string_view dayStart) {
  if (request.date && (request.from || request.to)) {
    throw core::DateArgumentError("A single date cannot be combined with a range.");
  }
  if (request.to && !request.from) {
    throw core::DateArgumentError("An end date requires a start date.");
  }
  if (!request.date && !request.from) return std::nullopt;

  const std::string& first = request.date ? *request.date : *request.from;
  const std::string last = request.date ? *request.date : request.to.value_or("today");
  const Instant start = core::dayStartOf(core::parseDayArgument(first, zone, dayStart), dayStart);
  const Instant end =
      core::dayStartOf(core::parseDayArgument(last, zone, dayStart).plusDays(1), dayStart);
  if (end <= start) throw core::DateArgumentError("The end date is before the start date.");
  const Instant now = Instant::now();
  if (start >= now) {
    throw core::DateArgumentError("That day has not started yet: nothing to collect.");
  }
  return CollectWindow{start.toUtc(), core::earlierOf(end, now).toUtc()};
}

CollectWindow incrementalWindow(store::Database& db, std::string_view source,
                                const core::Zone& zone, std::string_view dayStart) {
  const std::optional<Instant> until = syncedUntil(db, source);
  const Instant start =
      until ? *until - kDay
            : core::dayStartOf(core::activityToday(zone, dayStart).minusDays(1), dayStart).toUtc();
  // Read once: this instant becomes the new synced_until after a success.
  return CollectWindow{start, Instant::now()};
}

std::vector<CollectWindow> windowSlices(const Instant& start, const Instant& end, int days) {
  std::vector<CollectWindow> slices;
  const std::chrono::milliseconds length = kDay * std::max(days, 1);
  for (Instant from = start; from < end;) {
    const Instant to = core::earlierOf(from + length, end);
    slices.push_back({from, to});
    from = to;
  }
  return slices;
}

bool runCollection(const RunContext& run, const CollectRequest& request, core::CollectLog& log) {
  const store::Settings& settings = run.settings;
  const core::Zone zone = core::settingZone(settings.get("timezone"));
  const std::string& dayStart = settings.get("day_start");
  bool failed = false;

  std::optional<CollectWindow> requested;
  try {
    requested = requestedWindow(request, zone, dayStart);
  } catch (const core::DateArgumentError& refused) {
    log.error(refused.what());
    return false;
  }
  const int sliceDays = requested ? kRequestedSliceDays : kIncrementalSliceDays;

  const CollectorSet collectors = run.makeCollectors(
      settings, run.db, run.secrets, [&log](const std::string& source, const std::string& text) {
        log.warn(fmt::format("[{}] {}", source, text));
      });

  for (const auto& collector : collectors) {
    const std::string source = collector->source();
    if (!admits(request.sources, source)) continue;
    if (run.stop.stop_requested()) {
      logStopped(log);
      return false;
    }
    if (!collector->isConfigured()) {
      log.warn(fmt::format("[{}] not configured, skipped", source));
      continue;
    }
    const CollectWindow window =
        requested ? *requested : incrementalWindow(run.db, source, zone, dayStart);
    if (!requested) collector->beginIncrementalRun();
    try {
      if (source == sources::kGithub && requested &&
          window.start < Instant::now() - kDay * GitHubCollector::kFeedHorizonDays) {
        log.warn(
            "[github] pushes, PRs, reviews and comments older than ~90 days are no longer "
            "available from GitHub; only commits are returned");
      }
      std::size_t count = 0;
      for (const CollectWindow& slice : windowSlices(window.start, window.end, sliceDays)) {
        count += collectAndStore(run.db, *collector, slice.start, slice.end, run.stop);
      }
      if (!requested) recordSyncState(run.db, source, window.end);
      log.info(fmt::format("[{}] {} event(s) from {} to {}", source, count,
                           logTime(window.start, zone), logTime(window.end, zone)));
    } catch (...) {
      // An abort is no failure of the source: its sync state stays as it was,
      // and the next run covers the window again.
      if (run.stop.stop_requested()) {
        logStopped(log);
        return false;
      }
      failed = true;
      const std::string message = core::errorMessage(std::current_exception());
      if (!requested) recordSyncState(run.db, source, window.start, message, true);
      log.error(fmt::format("[{}] {}", source, message));
    }
  }

  if (run.stop.stop_requested()) {
    logStopped(log);
    return false;
  }
  if (refreshTicketSummaries(run, log, StepLevel::error)) failed = true;
  if (refreshOpenWork(run, request.sources, log)) failed = true;
  if (run.stop.stop_requested()) {
    logStopped(log);
    return false;
  }
  return !failed;
}

bool refreshTicketSummaries(const RunContext& run, core::CollectLog& log, StepLevel level) {
  const store::Settings& settings = run.settings;
  TicketSummaries summaries(
      {settings.get("jira.url"), settings.get("jira.email"), settings.get("jira.token")}, run.db,
      run.stop);
  if (!summaries.isConfigured()) return false;
  try {
    const int looked = summaries.refresh();
    log.info(fmt::format("[tickets] {} title(s) looked up", looked));
    return false;
  } catch (...) {
    // A stopped run says so once, at its end.
    if (run.stop.stop_requested()) return true;
    const std::string line =
        fmt::format("[tickets] {}", core::errorMessage(std::current_exception()));
    if (level == StepLevel::error) {
      log.error(line);
    } else {
      log.warn(line);
    }
    return true;
  }
}

bool refreshOpenWork(const RunContext& run, const std::vector<std::string>& filter,
                     core::CollectLog& log) {
  WorkItemsRefresher refresher(run.settings, run.db, run.stop);
  bool failed = false;
  for (const std::string& source : refresher.configured()) {
    if (!admits(filter, source)) continue;
    if (run.stop.stop_requested()) return true;
    try {
      log.info(fmt::format("[open work] {}: {}", source, refresher.refresh(source)));
    } catch (...) {
      failed = true;
      if (run.stop.stop_requested()) return true;
      log.error(
          fmt::format("[open work] {}: {}", source, core::errorMessage(std::current_exception())));
    }
  }
  return failed;
}

std::vector<std::string> validateCollectDays(std::string_view day,
                                             std::optional<std::string_view> endDay,
                                             std::string_view zoneName, std::string_view dayStart) {
  const core::Zone zone = core::settingZone(zoneName);
  const std::string today = core::formatDay(core::activityToday(zone, dayStart));
  std::vector<std::string> messages;
  const core::UserDay first = core::readUserDay(day, zone);
  if (first.tooEarly) {
    messages.push_back(core::tooEarlyMessage("day"));
  } else if (!first.day) {
    messages.emplace_back("Pick a valid day.");
  } else if (day > today) {
    messages.emplace_back("The day cannot be in the future.");
  }
  if (endDay && !endDay->empty()) {
    const core::UserDay last = core::readUserDay(*endDay, zone);
    if (last.tooEarly) {
      messages.push_back(core::tooEarlyMessage("end day"));
    } else if (!last.day) {
      messages.emplace_back("Pick a valid end day.");
    } else if (*endDay < day) {
      messages.emplace_back("The end day must be on or after the start day.");
    } else if (*endDay > today) {
      messages.emplace_back("The end day cannot be in the future.");
    } else if (first.day && last.day->minusDays(kMostCollectDays - 1) > *first.day) {
      messages.push_back(fmt::format(
          "A range can cover at most {} days; for a longer period use Backfill history in the "
          "settings.",
          kMostCollectDays));
    }
  }
  return messages;
}

CollectRequest collectRequestFor(std::string_view day, std::optional<std::string_view> endDay) {
  CollectRequest request;
  if (!endDay || endDay->empty() || *endDay == day) {
    request.date = std::string(day);
  } else {
    request.from = std::string(day);
    request.to = std::string(*endDay);
  }
  return request;
}

}  // namespace vetrolog::collect
