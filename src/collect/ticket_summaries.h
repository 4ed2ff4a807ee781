#pragma once

#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "collect/jira/jira_client.h"
#include "store/database.h"

namespace vetrolog::collect {

// Ticket key to summary, for the keys whose summary is known.
using TicketSummaryMap = std::map<std::string, std::string>;

// The known summaries of the tickets table, only those of `keys` when given.
TicketSummaryMap ticketSummaryMap(store::Database& db,
                                  const std::optional<std::vector<std::string>>& keys = {});

// Keeps the tickets table: the one-line Jira summary of every ticket key that
// the stored events name. A key is looked up when it has no row yet, again a
// week after its summary was fetched, and a day after Jira gave none. Runs
// on a job's thread, with the job's connection; the stop token ends a lookup.
class TicketSummaries {
 public:
  static constexpr int SUMMARY_MAX_AGE_DAYS = 7;
  static constexpr int MISSING_MAX_AGE_DAYS = 1;

  TicketSummaries(JiraConfig config, store::Database& db, std::stop_token stop = {});

  // The site, the e-mail address and the token are all filled in.
  bool isConfigured() const;

  // Looks up every due key, one request at a time in byte order of the keys,
  // writing each row as soon as its answer is in; returns how many it looked
  // up. The first failure ends it with that error: the rows written before it
  // stay, and the failing key and the later ones wait for the next refresh.
  int refresh();

  // The summary Jira gives the ticket; none when it has none, or when the
  // ticket is unknown, hidden from the user or not a valid key (400, 403 and
  // 404). Throws core::HttpError for any other failed answer.
  std::optional<std::string> summary(const std::string& key) const;

 private:
  JiraConfig config_;
  store::Database& db_;
  std::stop_token stop_;
};

}  // namespace vetrolog::collect
