#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "collect/ticket_refs.h"
#include "core/http_client.h"
#include "core/json.h"
#include "store/database.h"
#include "store/settings_record.h"

namespace vetrolog::collect {

// One open item as a refresh writes it into work_items (without its source
// and fetch time, which the refresh adds).
struct WorkItemRow {
  std::string kind;
  std::string key;
  std::optional<std::string> ref;
  std::string title;
  std::optional<std::string> status;
  std::optional<std::string> url;
  std::optional<std::string> since;  // stored time
  core::Json details = core::Json::object();

  friend bool operator==(const WorkItemRow&, const WorkItemRow&) = default;
};

// Fetches what is open now (the user's merge requests, the requests waiting
// for the user's review, the Jira tickets assigned to the user) and replaces
// a source's rows of work_items with it. Everything is fetched before the
// table is touched, so a failing service leaves its previous rows. Runs on a
// job's thread with the job's settings and connection; the stop token ends a
// request.
class WorkItemsRefresher {
 public:
  WorkItemsRefresher(const store::Settings& settings, store::Database& db,
                     std::stop_token stop = {});

  // "gitlab" and "jira", each when it is configured, in that order.
  std::vector<std::string> configured() const;

  // Fetches the source's open items and replaces its rows in one transaction;
  // returns "2 mr(s), 1 review(s)" or "nothing open". Any source other than
  // "gitlab" counts as "jira". Throws when a request fails.
  std::string refresh(const std::string& source);

  // The open items of each source, in the order they are written.
  std::vector<WorkItemRow> gitlab() const;
  std::vector<WorkItemRow> jira() const;

  // The approvals record of one merge request; none when the body is unreadable.
  core::Json approvals(const core::HttpClient& client, const core::Json& request) const;
  // The row of one merge request of kind "mr" or "review".
  WorkItemRow mrRow(const std::string& kind, const core::Json& request,
                    const std::optional<std::string>& status, const core::Json& details) const;

 private:
  core::Json getJson(const core::HttpClient& client, const std::string& path,
                     const core::Query& query = {}) const;

  const store::Settings& settings_;
  store::Database& db_;
  std::stop_token stop_;
  TicketRefFinder refs_;
};

}  // namespace vetrolog::collect
