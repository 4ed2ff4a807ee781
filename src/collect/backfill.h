#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "collect/collection_run.h"
#include "core/collect_log.h"

namespace vetrolog::collect {

// A past period to collect day by day, newest day first.
struct BackfillRequest {
  // The oldest day: "YYYY-MM-DD", "today" or "yesterday".
  std::string since{};
  // The newest day, the same forms; none means today.
  std::optional<std::string> until{};
  // Source names; empty means every source.
  std::vector<std::string> sources{};
  // The least time one day takes, in seconds, when GitHub is among the
  // sources; none means 2.1, a negative value counts as 0.
  std::optional<double> delay{};
  // Once requested, the backfill stops before its next day and cuts a pace
  // wait short. A day in progress always runs to its end.
  std::stop_token signal{};
};

inline constexpr double kDefaultBackfillDelaySeconds = 2.1;

// What is wrong with a backfill from `oldest` to `newest` (days) when today is
// `today`; none when it may run.
std::optional<std::string> backfillPeriodProblem(const core::Instant& oldest,
                                                 const core::Instant& newest,
                                                 const core::Instant& today);

// Collects the days of the request one at a time, newest first, and stops at
// the first failing source, telling in the log from which day to resume.
// Writes no sync state. Returns true when every day was collected; false when
// the request was refused, a source failed or the backfill was stopped.
// `run.stop` ends it at once (the program closes); `request.signal` only
// between days. Blocking: runs on a job's own thread, like runCollection.
bool runBackfill(const RunContext& run, const BackfillRequest& request, core::CollectLog& log);

}  // namespace vetrolog::collect
