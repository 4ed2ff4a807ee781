#pragma once

#include <optional>
#include <stop_token>
#include <string>

#include "collect/collector.h"
#include "collect/jira/jira_client.h"
#include "core/http_client.h"
#include "core/json.h"
#include "core/json_text.h"

namespace vetrolog::collect {

// The user's own activity on the Jira tickets they are or were involved in:
// tickets created, status transitions, other field changes and comments.
// Every event carries the ticket key as its ref, so Jira activity groups with
// whatever else mentions the key.
//
// Jira is asked once per instance who the token belongs to. A search answer
// carries only the first part of a busy ticket's changelog and comments; the
// rest is read from the ticket's own pages, so no activity is dropped.
class JiraCollector final : public Collector {
 public:
  static constexpr int kSearchPageSize = 50;
  static constexpr int kHistoryPageSize = 100;
  static constexpr int kCommentPageSize = 100;

  // `timezone` is the zone the query's times are written in; UTC when empty.
  JiraCollector(JiraConfig config, std::string timezone);

  std::string source() const override;
  bool isConfigured() const override;
  void collect(core::Instant from, core::Instant to, const EventSink& sink,
               std::stop_token stop) override;

  // The account id of the token's owner.
  const std::string& me(std::stop_token stop = {});

 private:
  void yieldIssueEvents(const core::HttpClient& client, const core::JsonElement& issue,
                        const core::Instant& from, const core::Instant& to, const EventSink& sink,
                        std::stop_token stop);

  JiraConfig config_;
  std::string timezone_;
  std::optional<std::string> accountId_;
};

}  // namespace vetrolog::collect
