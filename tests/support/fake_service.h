#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_http.h"

namespace vetrolog::test {

// The machinery a fake web service is built from: named endpoints routed by
// method and path pattern, each with its normal answer, and in front of it
// the faults a test asks for (scripted answers, delays, stalls), a check of
// the credentials and the time spent answering. It serves on its own threads
// on 127.0.0.1 while it lives; every method may be called while it serves.
//
// A path pattern is a path whose "*" segments match any one segment; the
// handler gets the matched segments in order:
//
//   service.route("notes", "GET", "/projects/*/merge_requests/*/notes",
//                 [](const auto& request, auto& response, const PathArgs& args) {...});
//   service.enqueue("notes", FakeAnswer(404, R"({"message":"404 Not found"})"));
//
// A class built on it calls stop() first in its destructor, so that no
// handler runs while its own state goes.
class FakeService {
 public:
  using Json = nlohmann::json;
  using PathArgs = std::vector<std::string>;
  using Handler = std::function<void(const httplib::Request&, httplib::Response&, const PathArgs&)>;

  explicit FakeService(
      FakeHttpServer::Connections connections = FakeHttpServer::Connections::closed);
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;
  virtual ~FakeService();

  // "http://127.0.0.1:{port}".
  std::string url() const { return http_->url(); }
  // "127.0.0.1:{port}", as error messages name it.
  std::string host() const { return http_->host(); }

  // Adds an endpoint; a later route with the same name replaces it. Requests
  // no route matches get the unknown-path answer.
  void route(std::string endpoint, std::string method, std::string pattern, Handler normal);
  void setUnknownPathAnswer(FakeAnswer answer);

  // When set, a request the check refuses gets `refusal` instead of its
  // normal answer (scripted answers still come first).
  void setCredentialCheck(std::function<bool(const httplib::Request&)> check, FakeAnswer refusal);

  // The next requests to the endpoint get this answer, in order with other
  // enqueued ones, before the normal answers resume. Its delay and stall are
  // honoured.
  void enqueue(const std::string& endpoint, FakeAnswer answer, int times = 1);
  // The next requests get their normal answer after `delay`.
  void delayNext(const std::string& endpoint, std::chrono::milliseconds delay, int times = 1);
  // The next requests are held unanswered until releaseStalls() or the end.
  void stallNext(const std::string& endpoint, int times = 1);
  void releaseStalls() { http_->releaseStalls(); }

  // Added to every request before it is answered.
  void setServiceDelay(std::chrono::milliseconds delay);
  // Time spent answering requests so far, all delays included.
  std::chrono::nanoseconds serviceTime() const;

  int requestCount(const std::string& endpoint) const;
  std::vector<RecordedRequest> requests(const std::string& endpoint) const;
  std::vector<RecordedRequest> requests() const { return http_->requests(); }
  // Waits until at least `count` requests have come, to any endpoint.
  bool waitForRequests(std::size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    return http_->waitForRequests(count, timeout);
  }

  // Helpers for normal answers.
  static void sendJson(httplib::Response& response, int status, const Json& body);
  static void reply(const FakeAnswer& answer, httplib::Response& response);
  // A query parameter read as a whole number of at least `least`, else `fallback`.
  static long numberParam(const httplib::Request& request, const std::string& name, long fallback,
                          long least = 1);

 protected:
  // Stops serving: waits, stalls included, end at once and no handler runs after it.
  void stop();

 private:
  struct Route {
    std::string endpoint;
    std::string method;
    std::vector<std::string> segments;
    Handler normal;
  };
  // What takes the place of the normal answer of one request.
  struct Scripted {
    std::optional<FakeAnswer> answer;  // none: the normal answer
    std::chrono::milliseconds delay{0};
    bool stall = false;
  };

  std::optional<Route> match(const std::string& method, const std::string& path,
                             PathArgs& args) const;
  void serve(const httplib::Request& request, httplib::Response& response);
  // Waits, cut short when the service stops; false then.
  bool hold(std::chrono::milliseconds delay);

  mutable std::mutex mutex_;
  std::condition_variable stopping_;
  bool stopped_ = false;
  std::vector<Route> routes_;
  FakeAnswer unknownPath_;
  std::function<bool(const httplib::Request&)> credentials_;
  FakeAnswer refusal_;
  std::map<std::string, std::deque<Scripted>> scripted_;
  std::chrono::milliseconds serviceDelay_{0};
  std::chrono::nanoseconds serviceTime_{0};
  // Last, so that it stops serving before the state above goes. Handlers
  // reach it through `http_`, which stays valid while stop() destroys it.
  std::unique_ptr<FakeHttpServer> server_;
  FakeHttpServer* http_;
};

}  // namespace vetrolog::test
