#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/time.h"
#include "store/database.h"

namespace vetrolog::ui {

// One value for each figure of the month strip.
template <typename T>
struct MonthFigures {
  T opened{};    // mr_opened, pr_opened
  T merged{};    // mr_merged, pr_merged
  T reviewed{};  // review
};

// The merge request figures of one month. Each figure counts distinct
// requests, not events; its titles name each request once, by its last event.
struct MonthStats {
  std::string label;  // "October 2025"
  MonthFigures<int> counts;
  MonthFigures<std::vector<std::string>> titles;
};

// What tells one request from another: source, project (empty when none)
// and number, joined by "|". The number is the "!12" or "#12" at the start
// of the title when white space follows it, else the whole title.
std::string requestIdentity(std::string_view source, std::string_view project,
                            std::string_view title);

// The figures of the month whose first day is `firstDay` (a day in the
// configured zone), over the window from that day's day start to the next
// month's.
MonthStats loadMonthStats(store::Database& db, const core::Instant& firstDay,
                          std::string_view dayStart);

}  // namespace vetrolog::ui
