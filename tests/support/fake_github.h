#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_http.h"

namespace vetrolog::test {

// A stand-in for the GitHub REST API on 127.0.0.1: the commit search, the
// user's events feed and the signed-in user, served from data the test gives,
// with refusals and faults on demand. It serves on its own threads for as
// long as it lives; every method may be called while it serves.
//
//   FakeGitHub github("octo");
//   github.setCommits({...});
//   github.enqueue(FakeGitHub::Endpoint::commitSearch, FakeGitHub::secondaryRateLimit(), 2);
//   ... client with base address github.url() ...
//   EXPECT_EQ(github.requestCount(FakeGitHub::Endpoint::commitSearch), 3);
class FakeGitHub {
 public:
  using Json = nlohmann::json;

  enum class Endpoint { commitSearch, events, user };

  // Answers for the user name given, case aside: the commit search finds only
  // that author and another user's feed is 404.
  // Kept connections show connection reuse (see FakeHttpServer).
  explicit FakeGitHub(std::string username = "octo", FakeHttpServer::Connections connections =
                                                         FakeHttpServer::Connections::closed);
  FakeGitHub(const FakeGitHub&) = delete;
  FakeGitHub& operator=(const FakeGitHub&) = delete;
  ~FakeGitHub();

  // "http://127.0.0.1:{port}": the API base, and the web address as well.
  std::string url() const { return server_.url(); }
  // "127.0.0.1:{port}", as error messages name it.
  std::string host() const { return server_.host(); }
  const std::string& username() const { return username_; }
  // The path of an endpoint, "/users/{username}/events" for the feed.
  std::string path(Endpoint endpoint) const;

  // When set, a request without "Authorization: Bearer {token}" gets 401.
  void requireToken(std::string token);

  // Commit-search items, served page by page (per_page, page). An
  // "author-date:{a}..{b}" qualifier keeps the items whose commit.author.date
  // lies in [a, b], both ends included, as GitHub does. As GitHub, it counts
  // every match in total_count but serves only the first 1,000: a page past
  // them is refused with 422.
  void setCommits(std::vector<Json> items);
  // Events-feed records, newest first, served page by page.
  void setEvents(std::vector<Json> records);

  // The next requests to the endpoint get this answer, in order with other
  // enqueued ones, before the normal answers resume. Its delay and stall are
  // honoured.
  void enqueue(Endpoint endpoint, FakeAnswer answer, int times = 1);
  // The next requests get their normal answer after `delay`.
  void delayNext(Endpoint endpoint, std::chrono::milliseconds delay, int times = 1);
  // The next requests are held unanswered until releaseStalls() or the end.
  void stallNext(Endpoint endpoint, int times = 1);
  void releaseStalls() { server_.releaseStalls(); }

  // Refusals and faults as GitHub sends them.
  // 403 explained as a "secondary rate limit" in the body, no headers.
  static FakeAnswer secondaryRateLimit();
  // 403 with X-RateLimit-Remaining "0" and X-RateLimit-Reset at that epoch second.
  static FakeAnswer primaryRateLimit(std::int64_t resetEpochSeconds);
  // The status with a Retry-After header of that text.
  static FakeAnswer retryAfter(std::string value, int status = 429);
  // 200 with a body that is not JSON.
  static FakeAnswer malformedJson();
  // 200 from a search that ran out of time: "incomplete_results" true and
  // only part of the items.
  static FakeAnswer incompleteSearch();

  // Added to every request before it is answered.
  void setServiceDelay(std::chrono::milliseconds delay);
  // Time spent answering requests so far, all delays included.
  std::chrono::nanoseconds serviceTime() const;

  int requestCount(Endpoint endpoint) const;
  std::vector<RecordedRequest> requests(Endpoint endpoint) const;
  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  // Waits until at least `count` requests have come, to any endpoint.
  bool waitForRequests(std::size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    return server_.waitForRequests(count, timeout);
  }

 private:
  // What takes the place of the normal answer of one request.
  struct Scripted {
    std::optional<FakeAnswer> answer;  // none: the normal answer
    std::chrono::milliseconds delay{0};
    bool stall = false;
  };

  void route(Endpoint endpoint);
  void serve(Endpoint endpoint, const httplib::Request& request, httplib::Response& response);
  void answerNormally(Endpoint endpoint, const httplib::Request& request,
                      httplib::Response& response);
  void answerCommitSearch(const httplib::Request& request, httplib::Response& response);
  void answerEvents(const httplib::Request& request, httplib::Response& response);
  // Waits, cut short when the fake shuts down; false then.
  bool hold(std::chrono::milliseconds delay);

  const std::string username_;
  mutable std::mutex mutex_;
  std::condition_variable stopping_;
  bool stopped_ = false;
  std::optional<std::string> token_;
  std::vector<Json> commits_;
  std::vector<Json> events_;
  std::map<Endpoint, std::deque<Scripted>> scripted_;
  std::chrono::milliseconds serviceDelay_{0};
  std::chrono::nanoseconds serviceTime_{0};
  // Last, so that it stops serving before the state above goes.
  FakeHttpServer server_;
};

}  // namespace vetrolog::test
