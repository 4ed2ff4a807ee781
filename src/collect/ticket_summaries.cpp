#include "collect/ticket_summaries.h"

#include <set>

namespace vetrolog::collect {

TicketSummaryMap ticketSummaryMap(store::Database& db,
                                  const std::optional<std::vector<std::string>>& keys) {
  const std::optional<std::set<std::string>> wanted =
      keys ? std::optional<std::set<std::string>>(std::in_place, keys->begin(), keys->end())
           : std::nullopt;
  TicketSummaryMap summaries;
  for (const store::Row& row :
       db.select("SELECT key, summary FROM tickets WHERE summary IS NOT NULL")) {
    std::string key = row.text("key");
    if (wanted && !wanted->contains(key)) continue;
    summaries.emplace(std::move(key), row.text("summary"));
  }
  return summaries;
}

}  // namespace vetrolog::collect
