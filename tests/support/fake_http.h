#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vetrolog::test {

// One scripted answer of a fake service:
//   FakeAnswer(503, "busy", "text/plain")
//   FakeAnswer(302).withHeader("Location", "/elsewhere")
//   FakeAnswer::stalled()
struct FakeAnswer {
  FakeAnswer(int status = 200, std::string body = {}, std::string contentType = "application/json")
      : status(status), body(std::move(body)), contentType(std::move(contentType)) {}

  // Holds the request, unanswered, until releaseStalls() or the server stops.
  static FakeAnswer stalled() {
    FakeAnswer answer;
    answer.stall = true;
    return answer;
  }
  FakeAnswer withHeader(std::string name, std::string value) const {
    FakeAnswer answer = *this;
    answer.headers.emplace_back(std::move(name), std::move(value));
    return answer;
  }
  FakeAnswer after(std::chrono::milliseconds wait) const {
    FakeAnswer answer = *this;
    answer.delay = wait;
    return answer;
  }

  int status;
  std::string body;
  std::string contentType;
  std::vector<std::pair<std::string, std::string>> headers;
  // Waited before answering; a stopping server cuts it short.
  std::chrono::milliseconds delay{0};
  bool stall = false;
};

// A request as the fake service received it.
struct RecordedRequest {
  std::string method;
  std::string path;    // decoded, without the query
  std::string target;  // path and query as sent
  std::string body;
  httplib::Headers headers;  // names compare without regard to case
  httplib::Params params;    // the decoded query
  int remotePort = 0;        // the same for requests over one kept connection

  bool hasHeader(std::string_view name) const;
  std::string header(std::string_view name) const;  // empty when absent
  std::string param(std::string_view name) const;   // empty when absent
};

// A cpp-httplib server on 127.0.0.1 and a free port, on a thread of its own,
// for as long as the object lives. Every request is recorded before it is
// answered; a path without an answer gets a 404 "no route".
//
//   FakeHttpServer server;
//   server.script("GET", "/items", {{503, "busy"}, {200, R"([1, 2])"}});
//   ... client with baseUrl server.url() ...
//   EXPECT_EQ(server.requestCount("/items"), 2U);
class FakeHttpServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Closed connections (the default) answer every request with
  // `Connection: close`; kept ones show connection reuse.
  enum class Connections { closed, kept };
  explicit FakeHttpServer(Connections connections = Connections::closed);
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;
  ~FakeHttpServer();

  int port() const { return port_; }
  // "127.0.0.1:{port}", as error messages name this server.
  std::string host() const;
  // "http://127.0.0.1:{port}" followed by the path.
  std::string url(std::string_view path = "") const;

  // Routes match the method and the exact path (without the query); a later
  // route for the same pair replaces the earlier one.
  // Always the same answer.
  void answer(std::string method, std::string path, FakeAnswer answer);
  // The answers in order, one per request; the last one repeats.
  void script(std::string method, std::string path, std::vector<FakeAnswer> answers);
  // Full control, for streaming bodies or answers built from the request.
  // Handlers run on the server's own threads.
  void handle(std::string method, std::string path, Handler handler);
  // Answers every request that no route matches, in place of the 404.
  void fallback(Handler handler);

  // Lets every request held by a stall go on (it is then answered).
  void releaseStalls();
  // For handlers of their own: blocks like a stall; false when the server is
  // stopping rather than released.
  bool holdUntilReleased() const;

  std::vector<RecordedRequest> requests() const;
  std::size_t requestCount() const;
  std::size_t requestCount(std::string_view path) const;
  RecordedRequest lastRequest() const;  // throws when there is none
  // Waits until at least `count` requests have come; false on the time-out.
  bool waitForRequests(std::size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

 private:
  void serve(const httplib::Request& request, httplib::Response& response);
  void reply(const FakeAnswer& answer, httplib::Response& response);
  // Waits `duration`, or less when the server stops; false when it stopped.
  bool pause(std::chrono::milliseconds duration) const;

  Connections connections_;
  httplib::Server server_;
  int port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::pair<std::string, std::string>, Handler> routes_;
  Handler fallback_;
  std::vector<RecordedRequest> requests_;
  std::uint64_t releases_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace vetrolog::test
