#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_service.h"

namespace vetrolog::test {

// A stand-in for the REST API v4 of a GitLab instance, under "/api/v4" of
// url(): the signed-in user, their event list, projects and the notes of
// merge requests, served from data the test gives, as GitLab serves them:
// offset pages (per_page at most 100, 20 by default) with the X-Page,
// X-Next-Page, X-Total and X-Total-Pages headers, the event list's
// `after`/`before` dates exclusive, "404 ... Not Found" bodies for what it
// does not hold, 401 without the token. Merge requests: the list of
// /merge_requests (scope created_by_me unless asked otherwise, `state`,
// `reviewer_username`, `author_id`), one request with its head pipeline, and
// its approvals.
//
//   FakeGitLab gitlab;
//   gitlab.setEvents({...});
//   gitlab.setProject(42, {{"path_with_namespace", "acme/app"}, ...});
//   gitlab.enqueue(FakeGitLab::kNotes, FakeAnswer(500, "{}"));
//   ... settings "gitlab.url" = gitlab.url() ...
//   EXPECT_EQ(gitlab.requestCount(FakeGitLab::kProject), 1);
//
// Tests that need more of the API add endpoints with route().
class FakeGitLab : public FakeService {
 public:
  // Endpoint names.
  static constexpr const char* kUser = "user";
  static constexpr const char* kEvents = "events";
  static constexpr const char* kProject = "project";
  static constexpr const char* kNotes = "notes";
  static constexpr const char* kMergeRequests = "merge_requests";
  static constexpr const char* kMergeRequest = "merge_request";
  static constexpr const char* kApprovals = "approvals";

  static constexpr int kMaxPerPage = 100;
  static constexpr int kDefaultPerPage = 20;

  explicit FakeGitLab(
      FakeHttpServer::Connections connections = FakeHttpServer::Connections::closed);
  ~FakeGitLab() override;

  // When set, a request without "PRIVATE-TOKEN: {token}" gets 401.
  void requireToken(std::string token);

  // The record of GET /user, the token's owner.
  void setUser(Json user);
  // The event list of the user; `created_at` decides `after`, `before` and `sort`.
  void setEvents(std::vector<Json> events);
  void setProject(std::int64_t id, Json project);
  // The notes of merge request `iid` of the project, in any order; served by
  // `created_at` in the order asked (newest first unless sort=asc).
  void setNotes(std::int64_t projectId, std::int64_t iid, std::vector<Json> notes);

  // Merge requests as the single request shows them (with `project_id`,
  // `iid`, `state`, `author`, `reviewers`, `head_pipeline`, ...); the list
  // leaves out `head_pipeline`, as GitLab's does.
  void setMergeRequests(std::vector<Json> requests);
  // The users who approved a merge request: `approved_by` entries {"user": {...}}.
  void setApprovals(std::int64_t projectId, std::int64_t iid, std::vector<Json> approvedBy);
  // A merge request record for setMergeRequests, opened, by `author`.
  static Json mergeRequest(std::int64_t projectId, std::int64_t iid, const std::string& title,
                           const Json& author, const std::string& createdAt);

  // Serves the items of one page of `items` with GitLab's paging headers.
  static void sendPage(const httplib::Request& request, httplib::Response& response,
                       const std::vector<Json>& items);
  static void sendPage(const httplib::Request& request, httplib::Response& response,
                       const std::vector<const Json*>& items);
  // GitLab's answers that fail.
  static FakeAnswer unauthorized();
  static FakeAnswer notFound(std::string what = "");
  static FakeAnswer rateLimited(int retryAfterSeconds = 30);
  static FakeAnswer malformedJson();

 private:
  void answerEvents(const httplib::Request& request, httplib::Response& response);
  void answerMergeRequests(const httplib::Request& request, httplib::Response& response);
  // The merge request of the path's project id and iid, or nullptr; call with mutex_ held.
  const Json* findMergeRequest(const std::string& project, const std::string& iid) const;

  mutable std::mutex mutex_;
  Json user_;
  // The event list by creation, oldest first, each with its UTC date.
  struct Dated {
    std::string date;
    Json record;
  };
  std::vector<Dated> events_;
  std::map<std::int64_t, Json> projects_;
  std::map<std::pair<std::int64_t, std::int64_t>, std::vector<Json>> notes_;
  std::vector<Json> mergeRequests_;
  std::map<std::pair<std::int64_t, std::int64_t>, std::vector<Json>> approvals_;
};

}  // namespace vetrolog::test
