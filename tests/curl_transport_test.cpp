#include "shell/curl_transport.h"

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include "support/child_process.h"
#include "support/failure.h"
#include "support/fake_http.h"
#include "support/hostile_answers.h"

namespace vetrolog::shell {
namespace {

using core::RequestCancelled;
using core::TransportRequest;
using core::TransportResponse;
using test::FakeAnswer;
using test::FakeHttpServer;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

TransportRequest requestTo(std::string url, core::HttpHeaders headers = {}) {
  TransportRequest request;
  request.url = std::move(url);
  request.headers = std::move(headers);
  return request;
}

std::string failureOf(const TransportRequest& request, std::stop_token stop = {}) {
  return test::failureOf([&] { curlExchange(request, stop); });
}

TEST(CurlTransport, TheProgramStartsWithoutTheLibraryWhichItOpensForARequest) {
  // The loader lists what it loads before main, and stops there.
  const test::ChildResult loaded =
      test::runChild({VETROLOG_BINARY}, {{"LD_TRACE_LOADED_OBJECTS", "1"}});
  ASSERT_EQ(loaded.exitCode, 0) << loaded.output;
  EXPECT_THAT(loaded.output, HasSubstr("libwebkit2gtk"));
  EXPECT_THAT(loaded.output, Not(HasSubstr("libcurl")));
  EXPECT_THAT(loaded.output, Not(HasSubstr("libssl")));
  // What this process loaded for its own requests is the library the program opens.
  FakeHttpServer server;
  server.answer("GET", "/", FakeAnswer(200, "hello"));
  EXPECT_EQ(curlExchange(requestTo(server.url("/")), {}).body, "hello");
  EXPECT_NE(dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST(CurlTransport, RefusesOtherSchemesWithoutSendingAnything) {
  FakeHttpServer server;
  server.answer("GET", "/file", FakeAnswer(200, "secret"));
  const std::string ftpUrl = "ftp://127.0.0.1:" + std::to_string(server.port()) + "/file";
  EXPECT_EQ(failureOf(requestTo(ftpUrl)),
            "Refused a \"ftp\" address: only http and https are allowed.");
  EXPECT_EQ(failureOf(requestTo("file:///etc/hostname")),
            "Refused a \"file\" address: only http and https are allowed.");
  // The HTTP library would guess http for an address without a scheme.
  EXPECT_EQ(failureOf(requestTo("127.0.0.1:" + std::to_string(server.port()) + "/file")),
            "Refused an address without http:// or https://.");
  EXPECT_EQ(server.requestCount(), 0U);
}

TEST(CurlTransport, RefusesARedirectToAnotherScheme) {
  FakeHttpServer server;
  for (const std::string target : {"file:///etc/passwd", "ftp://127.0.0.1/x"}) {
    server.answer("GET", "/jump", FakeAnswer(302).withHeader("Location", target));
    EXPECT_THAT(failureOf(requestTo(server.url("/jump"))),
                HasSubstr("Refused a redirect to a \"" + target.substr(0, target.find(':')) +
                          "\" address: only http and https are allowed."));
  }
  EXPECT_EQ(server.requestCount(), 2U);
}

TEST(CurlTransport, FollowsRedirectsAndReportsTheFinalAddress) {
  FakeHttpServer server;
  server.answer("GET", "/old", FakeAnswer(301).withHeader("Location", "/new?page=2"));
  server.answer("GET", "/new", FakeAnswer(200, "moved here", "text/plain"));
  const TransportResponse response = curlExchange(requestTo(server.url("/old")), {});
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.statusText, "OK");
  EXPECT_EQ(response.url, server.url("/new?page=2"));
  EXPECT_EQ(response.body, "moved here");
  // Only the final response's headers are reported.
  EXPECT_EQ(std::count_if(response.headers.begin(), response.headers.end(),
                          [](const auto& header) { return header.first == "Location"; }),
            0);
}

TEST(CurlTransport, SendsHeadersAsGivenWithoutAnEmptyOrigin) {
  FakeHttpServer server;
  server.answer("GET", "/h", FakeAnswer(204));
  struct Case {
    core::HttpHeaders headers;
    std::string expectedOrigin;  // empty: no Origin at all
    std::string expectedAgent;
  };
  const std::vector<Case> cases = {
      {{{"Origin", ""}, {"Accept", "application/json"}, {"X-Token", "abc"}}, "", "Vetrolog/2.4.0"},
      {{{"Origin", ""}, {"user-agent", "probe/1.0"}}, "", "probe/1.0"},
      {{{"Origin", "https://app.example"}}, "https://app.example", "Vetrolog/2.4.0"},
      {{}, "", "Vetrolog/2.4.0"},
  };
  for (const Case& testCase : cases) {
    curlExchange(requestTo(server.url("/h"), testCase.headers), {});
    const auto received = server.lastRequest();
    EXPECT_EQ(received.hasHeader("Origin"), !testCase.expectedOrigin.empty());
    EXPECT_EQ(received.header("Origin"), testCase.expectedOrigin);
    EXPECT_EQ(received.header("User-Agent"), testCase.expectedAgent);
    for (const auto& [name, value] : testCase.headers) {
      if (name != "Origin" && name != "user-agent") {
        EXPECT_EQ(received.header(name), value) << name;
      }
    }
  }
}

TEST(CurlTransport, RefusesHeadersThatWouldSplitTheRequest) {
  FakeHttpServer server;
  EXPECT_THAT(failureOf(requestTo(server.url("/"), {{"X-Bad", "a\r\nInjected: yes"}})),
              HasSubstr("Invalid value of the header \"X-Bad\""));
  EXPECT_THAT(failureOf(requestTo(server.url("/"), {{"Bad Name", "x"}})),
              HasSubstr("Invalid header name"));
  EXPECT_EQ(server.requestCount(), 0U);
}

TEST(CurlTransport, NoContentAndResetContentResponsesHaveNoBody) {
  FakeHttpServer server;
  server.answer("GET", "/next", FakeAnswer(200, "next", "text/plain"));
  for (const int status : {204, 205}) {
    // The server sends a body anyway; it is not part of the response.
    server.answer("DELETE", "/item", FakeAnswer(status, "this is never read", "text/plain"));
    TransportRequest request = requestTo(server.url("/item"));
    request.method = "DELETE";
    const TransportResponse response = curlExchange(request, {});
    EXPECT_EQ(response.status, status);
    EXPECT_EQ(response.body, "") << status;
    EXPECT_EQ(curlExchange(requestTo(server.url("/next")), {}).body, "next");
  }
}

TEST(CurlTransport, SendsMethodAndBody) {
  FakeHttpServer server;
  server.answer("POST", "/form", {201, R"({"id":7})"});
  server.answer("PATCH", "/item", FakeAnswer(200, "patched", "text/plain"));

  TransportRequest post = requestTo(server.url("/form"), {{"Content-Type", "application/json"}});
  post.method = "POST";
  post.body = R"({"name":"ünïcode"})";
  const TransportResponse created = curlExchange(post, {});
  EXPECT_EQ(created.status, 201);
  EXPECT_EQ(created.body, R"({"id":7})");
  EXPECT_EQ(server.lastRequest().body, R"({"name":"ünïcode"})");
  EXPECT_EQ(server.lastRequest().header("Content-Type"), "application/json");
  EXPECT_FALSE(server.lastRequest().hasHeader("Expect"));

  TransportRequest patch = requestTo(server.url("/item"));
  patch.method = "PATCH";
  patch.body = "x=1";
  EXPECT_EQ(curlExchange(patch, {}).body, "patched");
  EXPECT_EQ(server.lastRequest().method, "PATCH");
  EXPECT_EQ(server.lastRequest().body, "x=1");

  TransportRequest bodyOnGet = requestTo(server.url("/form"));
  bodyOnGet.body = "x";
  EXPECT_EQ(failureOf(bodyOnGet), "A GET request cannot have a body.");
}

TEST(CurlTransport, ReportsStatusTextAndHeadersOfErrors) {
  FakeHttpServer server;
  server.answer("GET", "/busy",
                FakeAnswer(503, "try later", "text/plain").withHeader("Retry-After", "30"));
  const TransportResponse response = curlExchange(requestTo(server.url("/busy")), {});
  EXPECT_EQ(response.status, 503);
  EXPECT_EQ(response.statusText, "Service Unavailable");
  EXPECT_EQ(response.body, "try later");
  EXPECT_THAT(response.headers,
              ::testing::Contains(std::pair<std::string, std::string>("Retry-After", "30")));
}

TEST(CurlTransport, AStopEndsAStalledExchangeAtOnce) {
  FakeHttpServer server;
  server.answer("GET", "/stall", FakeAnswer::stalled());
  std::stop_source stop;
  // Noted before the stop, so the exchange (which ends only once it sees the
  // stop) always reads it.
  std::chrono::steady_clock::time_point stoppedAt;
  std::jthread stopper([&] {
    ASSERT_TRUE(server.waitForRequests(1));
    std::this_thread::sleep_for(50ms);  // let the client settle into its wait
    stoppedAt = std::chrono::steady_clock::now();
    stop.request_stop();
  });
  EXPECT_THROW(curlExchange(requestTo(server.url("/stall")), stop.get_token()), RequestCancelled);
  const auto delay = std::chrono::steady_clock::now() - stoppedAt;
  EXPECT_LT(delay, 100ms);
}

TEST(CurlTransport, AnAlreadyStoppedExchangeSendsNothing) {
  FakeHttpServer server;
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(failureOf(requestTo(server.url("/")), stop.get_token()), "Request cancelled");
  EXPECT_EQ(server.requestCount(), 0U);
}

TEST(CurlTransport, ARefusedConnectionHasAReadableMessage) {
  int freePort = 0;
  {
    FakeHttpServer gone;
    freePort = gone.port();
  }
  const std::string message =
      failureOf(requestTo("http://127.0.0.1:" + std::to_string(freePort) + "/"));
  EXPECT_THAT(message, HasSubstr("connect"));
  EXPECT_THAT(message, HasSubstr("127.0.0.1"));
}

TEST(CurlTransport, AHostThatCannotBeFoundIsNamedOnce) {
  // A label longer than 63 bytes is refused by the resolver itself, so no name server is asked.
  const std::string host = std::string(70, 'a') + ".example";
  EXPECT_EQ(failureOf(requestTo("http://" + host + "/events")),
            "Could not find the host " + host + ".");
}

TEST(CurlTransport, AnAnswerThatBreaksOffIsSaidInPlainWordsWithItsHost) {
  FakeHttpServer server;
  server.handle("GET", "/events", test::droppedAnswerHandler(std::string(5'000, ' '), 20));
  const std::string message = failureOf(requestTo(server.url("/events")));
  EXPECT_THAT(message,
              HasSubstr("The answer from " + server.host() + " was cut off before its end"));
  EXPECT_THAT(message, Not(HasSubstr("partial file")));
}

TEST(CurlTransport, StreamsSuccessfulBodiesInOrderAndCollectsErrorBodies) {
  FakeHttpServer server;
  std::string payload;
  for (int i = 0; i < 50'000; ++i) payload += static_cast<char>('a' + i % 26);
  server.answer("GET", "/download", FakeAnswer(200, payload, "application/octet-stream"));
  server.answer("GET", "/missing", FakeAnswer(404, "not here", "text/plain"));

  std::vector<std::string> events;
  std::string received;
  TransportRequest request = requestTo(server.url("/download"));
  request.onStart = [&](std::optional<std::uint64_t> length) {
    events.push_back("start " + (length ? std::to_string(*length) : "unknown"));
  };
  request.onChunk = [&](const char* data, std::size_t size) {
    if (events.back() != "chunk") events.push_back("chunk");
    received.append(data, size);
  };
  const TransportResponse response = curlExchange(request, {});
  EXPECT_EQ(events, (std::vector<std::string>{"start 50000", "chunk"}));
  EXPECT_EQ(received, payload);
  EXPECT_EQ(response.body, "");

  events.clear();
  request.url = server.url("/missing");
  const TransportResponse missing = curlExchange(request, {});
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "not here");
  EXPECT_TRUE(events.empty());
}

TEST(CurlTransport, AFailingChunkReceiverEndsTheExchangeWithItsError) {
  FakeHttpServer server;
  server.answer("GET", "/download",
                FakeAnswer(200, std::string(10'000, 'x'), "application/octet-stream"));
  TransportRequest request = requestTo(server.url("/download"));
  request.onChunk = [](const char*, std::size_t) { throw std::runtime_error("Disk full"); };
  EXPECT_EQ(failureOf(request), "Disk full");
}

TEST(CurlTransport, StopsReadingAnAnswerLargerThanTheLimit) {
  FakeHttpServer server;
  server.answer("GET", "/bomb", test::compressionBombAnswer(core::kMaxBodyBytes + (1 << 20)));
  server.handle("GET", "/endless", test::endlessBodyHandler());
  server.answer("GET", "/large", test::compressionBombAnswer(core::kMaxBodyBytes));
  const std::string tooLarge = "The answer from " + server.host() + " is larger than 64 MiB.";
  for (const std::string path : {"/bomb", "/endless"}) {
    // Without a limit the endless answer would never end: stop it after a while.
    std::stop_source guard;
    const std::jthread timer([guard](std::stop_token done) mutable {
      std::mutex mutex;
      std::unique_lock lock(mutex);
      std::condition_variable_any().wait_for(lock, done, 20s, [] { return false; });
      guard.request_stop();
    });
    EXPECT_EQ(failureOf(requestTo(server.url(path)), guard.get_token()), tooLarge) << path;
  }
  // Up to the limit an answer is read whole.
  EXPECT_EQ(curlExchange(requestTo(server.url("/large")), {}).body.size(), core::kMaxBodyBytes);
}

TEST(CurlTransport, KeepsTheConnectionForTheNextExchange) {
  FakeHttpServer server(FakeHttpServer::Connections::kept);
  server.answer("GET", "/a", FakeAnswer(200, "1", "text/plain"));
  curlExchange(requestTo(server.url("/a")), {});
  curlExchange(requestTo(server.url("/a")), {});
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[0].remotePort, requests[1].remotePort);
}

}  // namespace
}  // namespace vetrolog::shell
