#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vetrolog::test {

// A stand-in for the GitHub REST API on 127.0.0.1: the commit search, a
// user's events feed and the signed-in user, served from data the test gives,
// plus refusals and faults on demand. Runs on a free port in its own thread
// from construction to destruction; every method may be called from any
// thread while it serves.
class FakeGitHub {
 public:
  using Json = nlohmann::json;

  enum class Endpoint { commitSearch, events, user, other };

  // A scripted answer that takes the place of the normal one for one request.
  struct Reply {
    // None: after the delay, answer with the normal data.
    std::optional<int> status;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Held before answering; cut short when the fake shuts down.
    std::chrono::milliseconds delay{0};

    // 403 "secondary rate limit", with no rate-limit headers.
    static Reply secondaryRateLimit();
    // 403 with X-RateLimit-Remaining "0" and X-RateLimit-Reset at the given
    // epoch second.
    static Reply primaryRateLimit(std::int64_t resetEpochSeconds);
    // The given status with a Retry-After header of that text.
    static Reply retryAfter(std::string value, int status = 429);
    static Reply serverError(int status = 502, std::string body = "Bad gateway");
    // 200 with a body that is not JSON.
    static Reply malformedJson();
    // The normal answer, held back for the given time first.
    static Reply stall(std::chrono::milliseconds delay);
  };

  // One request as received.
  struct Request {
    Endpoint endpoint = Endpoint::other;
    std::string method;
    std::string path;    // decoded
    std::string target;  // as sent, percent-encoding included
    std::map<std::string, std::string> params;
    std::map<std::string, std::string> headers;  // names in lower case

    std::string param(const std::string& name) const;
    std::string header(const std::string& name) const;
  };

  FakeGitHub();
  FakeGitHub(const FakeGitHub&) = delete;
  FakeGitHub& operator=(const FakeGitHub&) = delete;
  ~FakeGitHub();

  // "http://127.0.0.1:{port}", usable as the API base and as the web address.
  std::string url() const;
  int port() const { return port_; }

  // The account the fake answers for. When a user name is set, the commit
  // search finds only that author and other users' feeds are 404; when a
  // token is set, requests without "Bearer {token}" get 401.
  void setUser(std::string username, std::optional<std::string> token = std::nullopt);

  // Commit-search items. Served page by page (per_page, page); an
  // "author-date:{a}..{b}" qualifier keeps the items whose commit.author.date
  // lies in [a, b], both ends included, as GitHub does.
  void setCommits(std::vector<Json> items);
  // Events-feed records, newest first, served page by page.
  void setEvents(std::vector<Json> records);

  // The next requests to the endpoint get these replies, in order, before the
  // normal answers resume.
  void enqueue(Endpoint endpoint, Reply reply, int times = 1);

  // Added to every request before it is answered.
  void setServiceDelay(std::chrono::milliseconds delay);
  // Time spent answering all requests so far, delays included.
  std::chrono::nanoseconds serviceTime() const;

  int requestCount(Endpoint endpoint) const;
  std::vector<Request> requests() const;
  std::vector<Request> requests(Endpoint endpoint) const;

 private:
  void handle(const httplib::Request& request, httplib::Response& response);
  void answer(const Request& request, httplib::Response& response);
  void answerCommitSearch(const Request& request, httplib::Response& response);
  void answerEvents(const Request& request, httplib::Response& response);
  void answerUser(httplib::Response& response);
  // Waits the time unless the fake shuts down first.
  void hold(std::chrono::milliseconds delay);

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;

  mutable std::mutex mutex_;
  std::condition_variable stopping_;
  bool stopped_ = false;
  std::optional<std::string> username_;
  std::optional<std::string> token_;
  std::vector<Json> commits_;
  std::vector<Json> events_;
  std::map<Endpoint, std::deque<Reply>> scripted_;
  std::chrono::milliseconds serviceDelay_{0};
  std::chrono::nanoseconds serviceTime_{0};
  std::vector<Request> requests_;
};

}  // namespace vetrolog::test
