#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/time.h"
#include "store/database.h"
#include "store/settings_record.h"
#include "ui/html.h"
#include "ui/timeline.h"

namespace vetrolog::ui {

// The rows of one day in a ticket's history.
struct TicketDay {
  core::Instant day;
  std::vector<TimelineRow> rows;
};

// Everything of one ticket key across all days and sources, newest day first.
struct TicketViewModel {
  std::string key;
  std::optional<std::string> summary;
  std::optional<std::string> jiraUrl;  // trimmed, without trailing "/"
  std::size_t eventCount = 0;
  std::vector<TicketDay> days;
};

TicketViewModel buildTicketView(store::Database& db, const store::Settings& settings,
                                const std::string& key);

// The ticket view in the day page's place: a header with the key and its
// summary, then each day with its rows and a link to that day.
SafeHtml ticketViewMarkup(const TicketViewModel& model);

}  // namespace vetrolog::ui
