#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "collect/collector.h"
#include "core/collect_log.h"
#include "core/time.h"
#include "store/database.h"
#include "store/secret_store.h"
#include "store/settings_record.h"

namespace vetrolog::collect {

// What one collection run is asked to do. With neither `date` nor `from` the
// run is incremental: each source from where its sync state says the last
// automatic run ended. Days are read by core::parseDayArgument.
struct CollectRequest {
  std::optional<std::string> date;
  std::optional<std::string> from;
  std::optional<std::string> to;
  // Source names; empty means every source.
  std::vector<std::string> sources;

  bool operator==(const CollectRequest&) const = default;
};

// A half-open window [start, end) of instants.
struct CollectWindow {
  core::Instant start;
  core::Instant end;

  bool operator==(const CollectWindow&) const = default;
};

// The last line of a run that the user stopped.
inline constexpr const char* kCollectionStopped = "Collection stopped.";

// A requested range is collected a week at a time, so that only one slice's
// events are held in memory; an incremental window is one slice in practice.
inline constexpr int kRequestedSliceDays = 7;
inline constexpr int kIncrementalSliceDays = 1000;

// The collectors of one run or one backfill, in the order github, gitlab,
// jira, teams; each is keyed by its source().
using CollectorSet = std::vector<std::unique_ptr<Collector>>;
// Told of a source's warning (a rate-limit wait) while it collects.
using SourceNotice = std::function<void(const std::string& source, const std::string& text)>;
// `db` is the run's own connection; `secrets` the desktop's secret store, which
// holds the Microsoft sign-in (null in a run that has none).
using CollectorFactory =
    std::function<CollectorSet(const store::Settings& settings, store::Database& db,
                               std::shared_ptr<store::SecretStore> secrets, SourceNotice notice)>;

// Made afresh for every run and every backfill, so what a collector keeps
// between windows lasts as long as that run.
CollectorSet buildCollectors(const store::Settings& settings, store::Database& db,
                             std::shared_ptr<store::SecretStore> secrets, SourceNotice notice);

// What a run works with. It runs on a job's own thread: the settings are the
// job's copy and the database its own connection.
struct RunContext {
  const store::Settings& settings;
  store::Database& db;
  // Ends the run at its next request or wait.
  std::stop_token stop = {};
  CollectorFactory makeCollectors = buildCollectors;
  // Handed to the collectors; see CollectorFactory.
  std::shared_ptr<store::SecretStore> secrets = {};
};

// One run over the configured sources, writing its progress to `log`. A
// failing source is logged (and, in an incremental run, recorded in its sync
// state) and the run goes on with the next one. Returns true when nothing
// failed; false when something did, when the request was refused or when the
// run was stopped. After the sources it refreshes the ticket summaries and
// the open work items, whose failures count too. Errors outside the per-source work (reading the
// settings' zone, building the collectors) are thrown.
bool runCollection(const RunContext& run, const CollectRequest& request, core::CollectLog& log);

// How a failing step after the sources is written to the log: as an error
// after a collection run, as a warning after a backfill.
enum class StepLevel { error, warning };

// Looks up the due Jira ticket summaries and logs "[tickets] {n} title(s)
// looked up", or the failure at `level`. Without a complete Jira
// configuration it does nothing and logs nothing. Returns true when it failed.
bool refreshTicketSummaries(const RunContext& run, core::CollectLog& log, StepLevel level);

// Replaces the open work items of GitLab and Jira, each when it is configured
// and the filter (empty: every source) admits it, logging "[open work]
// {source}: …" for each. A failing source keeps its rows and the next one is
// still refreshed. Returns true when any failed.
bool refreshOpenWork(const RunContext& run, const std::vector<std::string>& filter,
                     core::CollectLog& log);

// The window of a requested day or range, up to now at the latest; none for an
// incremental request. Throws core::DateArgumentError for a refused request.
std::optional<CollectWindow> requestedWindow(const CollectRequest& request, const core::Zone& zone,
                                             std::string_view dayStart);

// From 24 hours before the source's synced_until (from the beginning of
// yesterday, as the user's days count, when it has none) up to now.
CollectWindow incrementalWindow(store::Database& db, std::string_view source,
                                const core::Zone& zone, std::string_view dayStart);

// Consecutive windows of at most `days` 24-hour days covering [start, end);
// none when start is not earlier than end.
std::vector<CollectWindow> windowSlices(const core::Instant& start, const core::Instant& end,
                                        int days);

// The longest range the collect form takes; longer periods are for a backfill.
inline constexpr int kMostCollectDays = 366;

// The collect form's checks: the messages for the user, empty when the days
// are acceptable. An empty end day counts as none.
std::vector<std::string> validateCollectDays(std::string_view day,
                                             std::optional<std::string_view> endDay,
                                             std::string_view zone,
                                             std::string_view dayStart = "00:00");

// The request for the collect form's days: one `date`, or a `from`/`to` range
// when an end day is given and differs from the first.
CollectRequest collectRequestFor(std::string_view day, std::optional<std::string_view> endDay);

}  // namespace vetrolog::collect
