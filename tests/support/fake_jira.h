#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/zone.h"
#include "support/fake_service.h"

namespace vetrolog::test {

// A stand-in for a Jira Cloud site's REST API v3: the token owner's account,
// the issue search, an issue, and an issue's own changelog and comment
// pages, served from the issues the test gives, as Jira serves them:
//  - the search (POST /rest/api/3/search/jql) keeps the issues whose
//    `fields.updated` lies within the query's `updated >= "…" AND updated
//    <= "…"` bounds, read in the site's zone at minute precision, or, for
//    "assignee = currentUser()", those assigned to the account (without the
//    done ones for "statusCategory != Done", newest first for "ORDER BY
//    updated DESC"); it pages
//    by an opaque `nextPageToken` that the last page leaves out, returns
//    only the fields asked for and the changelog only when expanded;
//  - within a search answer an issue's comments and changelog are cut to
//    the embedded limits, with `total` telling how many there are;
//  - the changelog and comment endpoints page by startAt/maxResults;
//  - 401 without the credentials, 400 with `errorMessages` for a request it
//    cannot read, 404 for an issue it does not hold.
//
//   FakeJira jira;
//   jira.setIssues({FakeJira::issue("KOMB-1", "Login", ...)});
//   jira.setEmbeddedLimits(2, 2);
//   ... settings "jira.url" = jira.url() ...
//   EXPECT_EQ(jira.requestCount(FakeJira::kMyself), 1);
//
// Tests that need more of the API add endpoints with route().
class FakeJira : public FakeService {
 public:
  // Endpoint names.
  static constexpr const char* kMyself = "myself";
  static constexpr const char* kSearch = "search";
  static constexpr const char* kIssue = "issue";
  static constexpr const char* kChangelog = "changelog";
  static constexpr const char* kComments = "comments";

  static constexpr int kMaxSearchResults = 100;
  static constexpr int kMaxPageResults = 100;

  explicit FakeJira(std::string accountId = "acc-me",
                    FakeHttpServer::Connections connections = FakeHttpServer::Connections::closed);
  ~FakeJira() override;

  const std::string& accountId() const { return accountId_; }

  // When set, a request without Basic credentials of the e-mail address and
  // token gets 401.
  void requireCredentials(std::string email, std::string token);
  // The zone the site reads the query's times in; UTC unless set.
  void setTimeZone(core::Zone zone);
  // Issues as Jira holds them: `key`, `fields` (with `updated`, and
  // `comment.comments` in full) and `changelog.histories` in full, oldest first.
  void setIssues(std::vector<Json> issues);
  // How many histories and comments an issue carries within a search answer.
  void setEmbeddedLimits(int histories, int comments);

  // An issue record for setIssues.
  static Json issue(const std::string& key, const std::string& summary, const std::string& updated,
                    std::vector<Json> histories = {}, std::vector<Json> comments = {});

  // An issue assigned to the account with its status (category "new",
  // "indeterminate" or "done") and issue type level (1 for an epic).
  Json assignedIssue(const std::string& key, const std::string& summary, const std::string& updated,
                     const std::string& status, const std::string& category, int hierarchyLevel = 0,
                     const std::optional<std::string>& categoryChanged = {}) const;

  // Jira's answers that fail.
  static FakeAnswer unauthorized();
  static FakeAnswer badRequest(std::string message);
  static FakeAnswer rateLimited(int retryAfterSeconds = 5);
  static FakeAnswer malformedJson();

 private:
  void answerSearch(const httplib::Request& request, httplib::Response& response);
  void answerIssue(const std::string& key, const httplib::Request& request,
                   httplib::Response& response);
  void answerChangelog(const std::string& key, const httplib::Request& request,
                       httplib::Response& response);
  void answerComments(const std::string& key, const httplib::Request& request,
                      httplib::Response& response);
  // The issues of an "assignee = currentUser()" query; call with mutex_ held.
  std::vector<const Json*> assignedToMe(const std::string& jql) const;
  // The issue with the key, or nullptr; call with mutex_ held.
  const Json* find(const std::string& key) const;
  // The issue as the search shows it: the fields asked for, cut lists.
  Json searchView(const Json& issue, const Json& fields, bool changelog) const;

  const std::string accountId_;
  mutable std::mutex mutex_;
  core::Zone zone_ = core::Zone::utc();
  std::vector<Json> issues_;
  int embeddedHistories_ = 100;
  int embeddedComments_ = 20;
};

}  // namespace vetrolog::test
