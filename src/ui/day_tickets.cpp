/*
 * Looks up the known summaries of a set of ticket keys, in batches so that no statement binds more
 * than kKeysPerStatement values.
 */
#include "ui/day_tickets.h"

#include <vector>

#include "collect/event_store.h"

namespace vetrolog::ui {
namespace {

// Well below SQLite's limit of bound values per statement.
constexpr std::size_t kKeysPerStatement = 500;

}  // namespace

std::map<std::string, std::string> ticketSummaryMap(store::Database& db,
                                                    const std::set<std::string>& keys) {
  std::map<std::string, std::string> summaries;
  std::vector<std::string> list(keys.begin(), keys.end());
  for (std::size_t at = 0; at < list.size(); at += kKeysPerStatement) {
    // The last batch takes what is left: 1200 keys go out as 500, 500 and 200. With no keys the
    // loop never runs, so no empty IN list is sent.
    const std::size_t n = std::min(kKeysPerStatement, list.size() - at);
    store::Values values(list.begin() + at, list.begin() + at + n);
    for (const store::Row& row :
         db.select("SELECT key, summary FROM tickets WHERE summary IS NOT NULL AND key IN (" +
                       collect::placeholders(n) + ")",
                   values)) {
      summaries.emplace(row.text("key"), row.text("summary"));
    }
  }
  return summaries;
}

}  // namespace vetrolog::ui
