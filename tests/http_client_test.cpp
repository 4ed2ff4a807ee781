/*
 * Drives HttpClient through the real curl transport against a fake server on this machine, then
 * checks what the server received, what the caller got and which pauses were asked for. The
 * transport and the sleeper are installed through free functions rather than handed to a client,
 * so the fixture sets both before a test and clears them after it. Retries, rate limit waits, time
 * outs and stops are told apart by request counts and recorded pauses. The plain TEST cases need
 * no server: they cover redaction, error texts, JSON reading, address building and Basic
 * credentials.
 */
#include "core/http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "core/sleep.h"
#include "shell/curl_transport.h"
#include "support/failure.h"
#include "support/fake_http.h"
#include "support/hostile_answers.h"

namespace vetrolog::core {
namespace {

using test::FakeAnswer;
using test::FakeHttpServer;
using ::testing::ElementsAre;
using ::testing::Not;
using namespace std::chrono_literals;

// Real HTTP against a local fake service; pauses are recorded, not waited.
class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setTransport(shell::curlTransport());
    // The sleeper notes the pause and returns at once, so a test with retries takes no real time.
    // It captures the fixture, which is why TearDown has to replace it before the fixture is
    // destroyed.
    setSleeper([this](std::int64_t ms, std::stop_token) {
      std::scoped_lock lock(mutex_);
      sleeps_.push_back(ms);
    });
  }
  void TearDown() override {
    setSleeper({});
    setTransport({});
  }

  std::vector<std::int64_t> sleeps() const {
    std::scoped_lock lock(mutex_);
    return sleeps_;
  }

  HttpClient client(HttpClientOptions options = {}) {
    // Only an empty base is filled in, so a test can aim a client at another address by setting
    // its own.
    if (options.baseUrl.empty()) options.baseUrl = server.url();
    return HttpClient(std::move(options));
  }

  // GoogleTest builds a new fixture object for each test, so the scripted answers and request
  // counts start afresh.
  FakeHttpServer server;

 private:
  mutable std::mutex mutex_;
  std::vector<std::int64_t> sleeps_;
};

using test::failureOf;

TEST_F(HttpClientTest, RetriesAServerErrorOnceAfterAPause) {
  server.script("GET", "/items", {FakeAnswer(503, "busy"), FakeAnswer(200, R"({"n":1})")});
  // The number of tries includes the first attempt: 2 allows one retry, and so one pause of 500
  // ms.
  const HttpResponse response = client({.tries = 2}).get("/items");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.json(), Json({{"n", 1}}));
  EXPECT_EQ(server.requestCount("/items"), 2U);
  EXPECT_THAT(sleeps(), ElementsAre(500));
}

TEST_F(HttpClientTest, ASecondServerErrorRaisesHttpErrorWithTheExcerpt) {
  server.answer("GET", "/items", FakeAnswer(503, "Service\n\n  unavailable ", "text/plain"));
  try {
    client({.tries = 2}).get("/items");
    FAIL() << "no HttpError";
  } catch (const HttpError& error) {
    // The line breaks and double spaces of the body are folded into single spaces and the trailing
    // one is dropped.
    EXPECT_EQ(std::string(error.what()),
              "HTTP 503 from " + server.host() + ": Service unavailable");
    EXPECT_EQ(error.response().status, 503);
    EXPECT_EQ(error.response().statusText, "Service Unavailable");
  }
  EXPECT_EQ(server.requestCount("/items"), 2U);
}

TEST_F(HttpClientTest, NotFoundIsNotRetriedByDefault) {
  server.answer("GET", "/missing", FakeAnswer(404, ""));
  EXPECT_EQ(failureOf([&] { client({.tries = 3}).get("/missing"); }),
            "HTTP 404 from " + server.host());
  // Three tries were allowed, yet a single request was made: the default rule gives up on a 404
  // without a pause.
  EXPECT_EQ(server.requestCount(), 1U);
  EXPECT_TRUE(sleeps().empty());

  // Returned instead when asked, after the retries its own rule allows.
  const HttpResponse returned =
      client(
          {.tries = 2, .retryWhen = [](const HttpFailure&) { return true; }, .throwOnError = false})
          .get("/missing");
  EXPECT_EQ(returned.status, 404);
  EXPECT_FALSE(returned.ok());
  // One request from the first client and two from the second, whose own rule also retries a 404.
  EXPECT_EQ(server.requestCount(), 3U);
}

TEST_F(HttpClientTest, OnErrorMayRaiseItsOwnError) {
  server.answer("GET", "/limited", FakeAnswer(403, "slow down").withHeader("X-Left", "0"));
  std::vector<std::string> seen;
  // The hook runs before the client raises its own error. If the hook throws, the caller sees that
  // exception instead; if it returns, HttpError still follows. The hook reads "X-Left" in lower
  // case, since header lookup ignores case.
  const auto clientWith = [&](bool raise) {
    return client({.onError = [&seen, raise](const HttpResponse& response) {
      seen.push_back(response.header("x-left"));
      if (raise) throw std::runtime_error("Rate limit reached");
    }});
  };
  EXPECT_EQ(failureOf([&] { clientWith(true).get("/limited"); }), "Rate limit reached");
  EXPECT_THROW(clientWith(false).get("/limited"), HttpError);
  EXPECT_EQ(seen, (std::vector<std::string>{"0", "0"}));
}

TEST_F(HttpClientTest, ThrownErrorsAreRetriedOnlyWhenTheRuleSaysSo) {
  int freePort = 0;
  {
    // The server is opened only to be given a port. Once it is gone nothing listens there, so a
    // connection to that port is refused.
    FakeHttpServer gone;
    freePort = gone.port();
  }
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(freePort);
  std::vector<bool> asked;
  // The rule notes whether it was asked about a thrown error or about a response, and agrees to
  // retry responses only.
  const auto onlyResponses = [&asked](const HttpFailure& failure) {
    asked.push_back(failure.isError());
    return !failure.isError();
  };
  EXPECT_THAT(failureOf([&] { client({.baseUrl = nowhere, .tries = 2}).get("/"); }),
              ::testing::HasSubstr("127.0.0.1"));
  // Without a rule of its own the client retries a failed connection, after the same 500 ms as a
  // server error.
  EXPECT_THAT(sleeps(), ElementsAre(500));
  EXPECT_ANY_THROW(client({.baseUrl = nowhere, .tries = 2, .retryWhen = onlyResponses}).get("/"));
  // Asked once, about an error, the rule said no, so there was no second attempt to ask about.
  EXPECT_EQ(asked, std::vector<bool>{true});
  // This is still the one pause of the first client; the second added none.
  EXPECT_THAT(sleeps(), ElementsAre(500));
}

TEST_F(HttpClientTest, AStalledServerRunsIntoTheTimeOut) {
  server.answer("GET", "/slow", FakeAnswer::stalled());
  const auto started = std::chrono::steady_clock::now();
  // 1.5 s rounds to 2 s in the message.
  EXPECT_EQ(failureOf([&] { client({.timeoutMs = 1'500}).get("/slow"); }),
            "No answer from " + server.host() + " after 2 s.");
  const auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_GE(elapsed, 1'500ms);
  // The lower bound shows that the whole time out was waited for. A second attempt would bring the
  // total to at least 3 s, so the upper bound shows there was none.
  EXPECT_LT(elapsed, 2'500ms);
}

TEST_F(HttpClientTest, ATimedOutAttemptIsMadeOnceMore) {
  server.answer("GET", "/slow", FakeAnswer::stalled());
  // The limit of 400 ms rounds down to 0 s in the message. The limit holds for one attempt, not
  // for both together.
  EXPECT_EQ(failureOf([&] { client({.tries = 2, .timeoutMs = 400}).get("/slow"); }),
            "No answer from " + server.host() + " after 0 s.");
  // On a busy machine the fake may take the second request in only after
  // the client has given up on it.
  EXPECT_TRUE(server.waitForRequests(2, std::chrono::seconds(5)));
  EXPECT_EQ(server.requestCount("/slow"), 2U);
  EXPECT_THAT(sleeps(), ElementsAre(500));
}

TEST_F(HttpClientTest, RateLimitWaitsAreCountedApartFromTries) {
  // The answers are served in this order. The last one would succeed, so a request too many turns
  // the expected failure into a success.
  server.script(
      "GET", "/api",
      {FakeAnswer(503, "slow down"), FakeAnswer(503, "slow down"), FakeAnswer(503, "slow down"),
       FakeAnswer(503, "still busy"), FakeAnswer(200, "[]")});
  std::vector<int> askedWith;
  std::vector<std::int64_t> announced;
  RateLimit rateLimit{
      .maxWaits = 2,
      .wait = [&askedWith](const HttpResponse& response,
                           int waitsSoFar) -> std::optional<std::int64_t> {
        // The argument is the number of waits already made, which lets a rule lengthen its pause
        // from one to the next.
        askedWith.push_back(waitsSoFar);
        // An empty result means that the response is no rate limit and is left to the retry rule.
        if (response.body != "slow down") return std::nullopt;
        return waitsSoFar == 0 ? 0 : 250;  // 0 ms is a wait too
      },
      .onWait = [&announced](std::int64_t ms) { announced.push_back(ms); },
  };
  // Two waits, then the third "slow down" falls through to the retry rule,
  // and the retry's answer is final: four requests with two tries.
  EXPECT_EQ(failureOf([&] { client({.tries = 2, .rateLimit = rateLimit}).get("/api"); }),
            "HTTP 503 from " + server.host() + ": still busy");
  EXPECT_EQ(server.requestCount("/api"), 4U);
  // The rule is not asked again once maxWaits is used up, so neither the third "slow down" nor
  // "still busy" reaches it.
  EXPECT_EQ(askedWith, (std::vector<int>{0, 1}));
  EXPECT_EQ(announced, (std::vector<std::int64_t>{0, 250}));
  // The wait of 0 ms is announced through onWait but never reaches the sleeper. The 500 ms is the
  // pause of the ordinary retry.
  EXPECT_THAT(sleeps(), ElementsAre(250, 500));
}

TEST_F(HttpClientTest, ASuccessIsNeverTreatedAsARateLimit) {
  server.answer("GET", "/fine", FakeAnswer(200, "{}"));
  int asked = 0;
  const RateLimit rateLimit{.maxWaits = 3, .wait = [&asked](const HttpResponse&, int) {
                              ++asked;
                              return std::optional<std::int64_t>(10);
                            }};
  EXPECT_TRUE(client({.rateLimit = rateLimit}).get("/fine").ok());
  // The wait rule would have asked for a pause, but it is consulted only for a failed response.
  EXPECT_EQ(asked, 0);
}

TEST_F(HttpClientTest, AStopDuringALongWaitEndsTheRequestAtOnce) {
  setSleeper({});  // a real wait this time
  server.answer("GET", "/api", FakeAnswer(429, "slow down"));
  std::stop_source stop;
  // Declared after the stop source, the thread is destroyed first, and a jthread joins when
  // destroyed. The source therefore outlives the thread that uses it.
  std::jthread stopper;
  const RateLimit rateLimit{
      .maxWaits = 1,
      .wait = [](const HttpResponse&, int) { return std::optional<std::int64_t>(60'000); },
      .onWait =
          [&](std::int64_t) {
            // onWait runs before the pause begins. The 20 ms give the client time to enter the
            // pause, so that the stop arrives in the middle of it.
            stopper = std::jthread([&stop] {
              std::this_thread::sleep_for(20ms);
              stop.request_stop();
            });
          },
  };
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(client({.rateLimit = rateLimit}).get("/api", {}, stop.get_token()),
               RequestCancelled);
  // The pause was to last a minute, so ending within a second shows that the stop cut it short.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_EQ(server.requestCount(), 1U);
}

TEST_F(HttpClientTest, AStopDuringAStalledExchangeIsNotATimeOutAndNotRetried) {
  server.answer("GET", "/slow", FakeAnswer::stalled());
  std::stop_source stop;
  std::jthread stopper([&] {
    // Waiting until the request has reached the server makes the stop fall into a running exchange
    // rather than before it.
    ASSERT_TRUE(server.waitForRequests(1));
    stop.request_stop();
  });
  EXPECT_EQ(failureOf([&] { client({.tries = 3}).get("/slow", {}, stop.get_token()); }),
            "Request cancelled");
  // Two tries were left, but a stop ends the request for good, without a pause or another attempt.
  EXPECT_EQ(server.requestCount(), 1U);
  EXPECT_TRUE(sleeps().empty());
}

TEST_F(HttpClientTest, SendsTheCommonHeadersAndBodies) {
  server.answer("GET", "/plain", FakeAnswer(200, "ok", "text/plain"));
  server.answer("POST", "/json", FakeAnswer(201, "{}"));
  server.answer("POST", "/form", FakeAnswer(200, "{}"));

  client().get("/plain");
  EXPECT_EQ(server.lastRequest().header("Accept"), "application/json");
  // A request without a body names no content type.
  EXPECT_FALSE(server.lastRequest().hasHeader("Content-Type"));

  // A header given in the options replaces the default of the same name whatever its case:
  // "accept" takes the place of "Accept" instead of being sent beside it.
  const HttpClient custom =
      client({.headers = {{"accept", "text/calendar, */*"}, {"Authorization", "Bearer t0ken"}}});
  custom.get("/plain");
  EXPECT_EQ(server.lastRequest().header("Accept"), "text/calendar, */*");
  EXPECT_EQ(server.lastRequest().header("Authorization"), "Bearer t0ken");

  EXPECT_EQ(custom.post("/json", Json{{"name", "Zoë"}, {"n", 2}}).status, 201);
  // The keys of a Json object come out in alphabetical order, n before name, whatever order they
  // were written in.
  EXPECT_EQ(server.lastRequest().body, R"({"n":2,"name":"Zoë"})");
  EXPECT_EQ(server.lastRequest().header("Content-Type"), "application/json");

  client().postForm("/form", {{"grant_type", "device code"}, {"scope", "a/b c&d"}});
  // Form encoding writes a space as "+", and the "/" and "&" inside a value as %2F and %26, so the
  // value does not split into two fields.
  EXPECT_EQ(server.lastRequest().body, "grant_type=device+code&scope=a%2Fb+c%26d");
  EXPECT_EQ(server.lastRequest().header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(server.lastRequest().param("scope"), "a/b c&d");
}

TEST_F(HttpClientTest, TheErrorNamesTheHostOfTheFinalAddress) {
  FakeHttpServer other;
  other.answer("GET", "/gone", FakeAnswer(410, "gone for good", "text/plain"));
  server.answer("GET", "/moved", FakeAnswer(302).withHeader("Location", other.url("/gone")));
  try {
    client().get("/moved", {{"page", 2}});
    FAIL() << "no HttpError";
  } catch (const HttpError& error) {
    // The redirect was followed, so the error has to name the server that really answered, not the
    // one the client was pointed at.
    EXPECT_EQ(std::string(error.what()), "HTTP 410 from " + other.host() + ": gone for good");
    EXPECT_EQ(error.response().url, other.url("/gone"));
  }
  // The query goes to the first address only. The Location header is followed as it stands, as the
  // response address without a query shows.
  EXPECT_EQ(server.lastRequest().target, "/moved?page=2");
}

TEST_F(HttpClientTest, TheStartUpTransportSendsNoOrigin) {
  server.answer("GET", "/who", FakeAnswer(200, "{}"));
  setTransport(withEmptyOrigin(shell::curlTransport()));
  // The lower-case "origin" shows that the header is dropped whatever its case, while the other
  // header passes through.
  client({.headers = {{"origin", "https://page.example"}, {"X-Kept", "yes"}}}).get("/who");
  EXPECT_FALSE(server.lastRequest().hasHeader("Origin"));
  EXPECT_EQ(server.lastRequest().header("X-Kept"), "yes");
  EXPECT_EQ(server.lastRequest().header("User-Agent"), "Vetrolog/2.4.0");
  // Wrapping an absent transport gives an absent one again, not a wrapper with nothing to call.
  EXPECT_FALSE(withEmptyOrigin({}));
}

TEST_F(HttpClientTest, SecretsOfTheRequestNeverReachTheErrorMessage) {
  server.handle("GET", "/echo", test::echoingHandler(401));
  server.handle("POST", "/echo", test::echoingHandler(400));
  server.handle("GET", "/calendar/k3y-of-the-calendar.ics", test::echoingHandler(403));
  // The request carries this pair only in base64, while the answer writes it out in plain text.
  // The client has to decode its own Authorization header to know what to blank.
  server.answer("GET", "/login",
                FakeAnswer(401, "Bad login me@example.com:p4ss:w0rd", "text/plain"));
  const std::string calendar = server.url("/calendar/k3y-of-the-calendar.ics");
  struct Case {
    std::string name;
    HttpClientOptions options;
    std::function<void(const HttpClient&)> call;
    std::vector<std::string> secrets;
  };
  // The path is captured by value because the returned function runs later, when the argument is
  // gone.
  const auto get = [](std::string path) { return [path](const HttpClient& c) { c.get(path); }; };
  // In the basic pair case substr(6) cuts off "Basic " and leaves the encoded pair. For the
  // calendar only the whole address is given as a secret, yet the key within its path must not
  // show either. The refresh token is listed in no option: the client has to recognise it from the
  // form it posts.
  const std::vector<Case> cases = {
      {"bearer", {.headers = {{"Authorization", "Bearer ghp_t0ken"}}}, get("/echo"), {"ghp_t0ken"}},
      {"private token",
       {.headers = {{"PRIVATE-TOKEN", "glpat-t0ken"}}},
       get("/echo"),
       {"glpat-t0ken"}},
      {"basic pair",
       {.headers = {{"Authorization", basicAuthorization("me@example.com", "p4ss:w0rd")}}},
       get("/echo"),
       {basicAuthorization("me@example.com", "p4ss:w0rd").substr(6), "p4ss:w0rd"}},
      {"basic pair decoded",
       {.headers = {{"Authorization", basicAuthorization("me@example.com", "p4ss:w0rd")}}},
       get("/login"),
       {"p4ss:w0rd"}},
      {"calendar link", {.secrets = {calendar}}, get(calendar), {"k3y-of-the-calendar"}},
      {"refresh token",
       {},
       [](const HttpClient& c) {
         c.postForm("/echo", {{"grant_type", "refresh_token"}, {"refresh_token", "0.AX-r3fresh"}});
       },
       {"0.AX-r3fresh"}},
  };
  for (const Case& c : cases) {
    const std::string message = test::failureOf([&] { c.call(client(c.options)); });
    // A failed connection would also give a message without the secret, so the case first makes
    // sure that an HTTP answer was reported.
    EXPECT_THAT(message, ::testing::StartsWith("HTTP 4")) << c.name;
    // The ellipsis stands where something was blanked. Without this check a body that never held
    // the secret would pass.
    EXPECT_THAT(message, ::testing::HasSubstr("…")) << c.name << ": " << message;
    for (const std::string& secret : c.secrets)
      EXPECT_THAT(message, Not(::testing::HasSubstr(secret))) << c.name << ": " << message;
  }
}

TEST(RedactSecrets, BlanksEveryWrittenFormOfASecret) {
  const std::vector<std::string> secrets = {"https://cal.example/p/s3cret?k=1 2", "ab"};
  // JSON may write a slash as "\/", so the address is also looked for in that form. A secret of
  // two letters is blanked at each place it occurs.
  EXPECT_EQ(redactSecrets(R"({"url":"https:\/\/cal.example\/p\/s3cret?k=1 2"} ab-ab)", secrets),
            R"({"url":"…"} …-…)");
  // The path with its query is blanked even without the host before it, as is the whole address in
  // percent encoding.
  EXPECT_EQ(
      redactSecrets("GET /p/s3cret?k=1 2 for ?u=https%3A%2F%2Fcal.example%2Fp%2Fs3cret%3Fk%3D1%202",
                    secrets),
      "GET … for ?u=…");
  EXPECT_EQ(redactSecrets("nothing secret", {}), "nothing secret");
  // An empty text is found at every position, so an empty secret has to be skipped rather than
  // replaced.
  EXPECT_EQ(redactSecrets("empty secrets hide nothing", {""}), "empty secrets hide nothing");
}

TEST_F(HttpClientTest, WithoutATransportNothingIsSent) {
  setTransport({});
  // The missing transport is reported as an ordinary error with a message of its own.
  EXPECT_EQ(failureOf([&] { client().get("/"); }), "No HTTP transport is installed.");
}

TEST(HttpErrorMessage, FoldsTheBodyIntoAShortExcerpt) {
  std::string longBody;
  for (int line = 0; line < 100; ++line) longBody += "line " + std::to_string(line) + "\r\n\t";
  // The hundred lines come to 990 bytes, so this adds ten "x" rather than cutting anything.
  longBody.resize(1'000, 'x');
  std::string expectedLong;
  for (int line = 0; expectedLong.size() < 200; ++line) {
    expectedLong += "line " + std::to_string(line) + " ";
  }
  expectedLong.resize(200);

  struct Case {
    std::string body;
    std::string message;
  };
  // A body that is empty or all white space, the no-break and em spaces included, leaves out the
  // colon as well. A page whose title is blank is described like one without a title.
  const std::vector<Case> cases = {
      {"", "HTTP 500 from api.example.com"},
      {" \n\t \u00a0\u2003 ", "HTTP 500 from api.example.com"},
      {longBody, "HTTP 500 from api.example.com: " + expectedLong},
      {std::string(300, 'a') + "\n", "HTTP 500 from api.example.com: " + std::string(200, 'a')},
      // Code points, not bytes, are counted.
      {[] {
         std::string text;
         for (int i = 0; i < 250; ++i) text += "é";
         return text;
       }(),
       "HTTP 500 from api.example.com: " +
           [] {
             // Each "é" takes two bytes in UTF-8, so the excerpt is 400 bytes long but 200
             // characters.
             std::string text;
             for (int i = 0; i < 200; ++i) text += "é";
             return text;
           }()},
      {"{\"message\": \"Bad\u00a0credentials\"}",
       "HTTP 500 from api.example.com: {\"message\": \"Bad credentials\"}"},
      // An error page says its title, not its markup.
      {"\n<!DOCTYPE HTML>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
       "<TITLE>502 Bad\n Gateway</TITLE></head><body><h1>Bad Gateway</h1></body></html>",
       "HTTP 500 from api.example.com: a web page titled \u201c502 Bad Gateway\u201d"},
      {"<html><body><h1>Sign in</h1></body></html>", "HTTP 500 from api.example.com: a web page"},
      {"<html><head><title> </title></head></html>", "HTTP 500 from api.example.com: a web page"},
      {"<p>not a page</p>", "HTTP 500 from api.example.com: <p>not a page</p>"},
  };
  for (const Case& testCase : cases) {
    // The message shows the host in lower case, without the port 443 that https implies and
    // without the path or query.
    const HttpResponse response{
        .status = 500, .url = "https://API.example.com:443/x?y=1", .body = testCase.body};
    EXPECT_EQ(HttpError(response).what(), testCase.message);
  }
  // A port that is not the default of its scheme stays in the message.
  const HttpResponse withPort{.status = 502, .url = "http://localhost:8080/a"};
  EXPECT_STREQ(HttpError(withPort).what(), "HTTP 502 from localhost:8080");
}

TEST(HttpResponse, ReadsLeniently) {
  HttpResponse response{
      .status = 200,
      .headers = {{"Content-Type", "application/json"}, {"Link", "<a>"}, {"link", "<b>"}}};
  EXPECT_EQ(response.header("content-type"), "application/json");
  // Headers of the same name are joined with a comma in the order they came, even if their case
  // differs.
  EXPECT_EQ(response.header("LINK"), "<a>, <b>");
  EXPECT_EQ(response.header("X-Missing"), "");

  for (const std::string blankOrBroken : {"", "  \n\t", "{\"a\":", "<html>", "[1,]"}) {
    response.body = blankOrBroken;
    // An empty or broken body gives an empty result here, not an exception; requireJson below is
    // the strict counterpart.
    EXPECT_EQ(response.json(), std::nullopt) << blankOrBroken;
  }
  response.body = R"( {"items": [1, "two"]} )";
  EXPECT_EQ(response.json(), Json::parse(R"({"items": [1, "two"]})"));

  // fromTransport drops the byte order mark and puts U+FFFD in place of a byte that is not UTF-8.
  // The text can then be parsed although one character is lost.
  const HttpResponse decoded = HttpResponse::fromTransport(
      {.status = 200, .body = "\xEF\xBB\xBF[\"caf\xC3\xA9\", \"bad \xFF byte\"]"},
      "https://example.com/");
  EXPECT_EQ(decoded.url, "https://example.com/");
  // This has to stop the test on an empty result, because the next line dereferences it.
  ASSERT_TRUE(decoded.json());
  EXPECT_EQ(*decoded.json(), Json::array({"café", "bad \uFFFD byte"}));
}

TEST(HttpResponse, RequireJsonRefusesWhatCannotBeRead) {
  struct Case {
    std::string body;
    std::string failure;  // empty: it reads
  };
  // The argument of requireJson opens the message, so the reader learns which service sent the
  // answer.
  const std::string notJson = "GitHub sent an answer that is not valid JSON";
  const std::vector<Case> cases = {
      {R"({"items": []})", ""},
      {"[]", ""},
      {"", notJson},
      {"  \n", notJson},
      {R"({"items": [{"sha": "a"}, {"sha": )", notJson},
      // A lone surrogate escape is no character.
      {R"({"items": ["\ud800"]})", notJson},
      {std::string(300, '[') + std::string(300, ']'),
       "GitHub sent an answer nested more than 256 levels deep"},
  };
  for (const Case& c : cases) {
    const HttpResponse response{.status = 200, .body = c.body};
    const std::string failure = test::failureOf([&] { response.requireJson("GitHub"); });
    // The helper returns "no failure" when nothing was thrown. Only the first 40 characters of the
    // body are printed, which keeps the deeply nested case readable.
    EXPECT_EQ(failure, c.failure.empty() ? "no failure" : c.failure) << c.body.substr(0, 40);
  }
}

TEST(HttpUrl, BuildsAddressesFromBasePathAndQuery) {
  struct Case {
    std::string baseUrl;
    std::string path;
    Query query;
    std::string expected;
  };
  const std::optional<std::string> none;
  // An empty optional or nullopt leaves its parameter out altogether, while 0 and false are
  // written. That is also why the address with the "ignored" parameter keeps its query untouched:
  // nothing was really set. Setting page to 4 replaces both old values at the place of the first.
  // New parameters go before a fragment, and an empty path becomes "/".
  const std::vector<Case> cases = {
      {"https://api.example.com/", "/user", {}, "https://api.example.com/user"},
      {"https://api.example.com//", "/user", {}, "https://api.example.com/user"},
      {"https://gitlab.example.com/api/v4",
       "/events",
       {{"after", "2024-05-01"},
        {"scope", none},
        {"page", 0},
        {"draft", false},
        {"mine", true},
        {"ratio", 1.5},
        {"target", std::nullopt}},
       "https://gitlab.example.com/api/v4/events?after=2024-05-01&page=0&draft=false&mine=true&"
       "ratio=1.5"},
      {"https://h.example",
       "/search",
       {{"q", "author:me is:pr é&=/+"}},
       "https://h.example/search?q=author%3Ame+is%3Apr+%C3%A9%26%3D%2F%2B"},
      // A full address ignores the base and keeps its own query as it is.
      {"https://api.example.com",
       "https://graph.example.com/v1.0/me?$skiptoken=a%3Db:c",
       {},
       "https://graph.example.com/v1.0/me?$skiptoken=a%3Db:c"},
      {"",
       "HTTPS://Graph.Example.COM:443/Path?x=%7e",
       {{"ignored", none}},
       "https://graph.example.com/Path?x=%7e"},
      // Setting a parameter rewrites the whole query in the form encoding.
      {"",
       "https://h.example/p?page=1&x=a%20b&page=3",
       {{"page", 4}},
       "https://h.example/p?page=4&x=a+b"},
      {"http://127.0.0.1:8080", "/a b", {}, "http://127.0.0.1:8080/a%20b"},
      {"https://h.example", "", {{"n", std::int64_t{-12}}}, "https://h.example/?n=-12"},
      {"https://h.example", "/f#frag", {{"a", "1"}}, "https://h.example/f?a=1#frag"},
  };
  for (const Case& testCase : cases) {
    EXPECT_EQ(HttpClient({.baseUrl = testCase.baseUrl}).url(testCase.path, testCase.query),
              testCase.expected)
        << testCase.baseUrl << " + " << testCase.path;
  }
}

TEST(HttpUrl, RefusesWhatIsNotAnAddress) {
  // In turn these lack a scheme and host, a scheme, and a host, then hold a space in the host, an
  // unclosed bracket and a port above 65535.
  for (const std::string address :
       {"/user", "example.com/x", "https://", "http://a b/", "https://[::1/", "https://h:99999/"}) {
    EXPECT_THROW(HttpClient().url(address), std::runtime_error) << address;
  }
  // The brackets of an IPv6 host stay, which keeps its colons apart from the one before the port.
  EXPECT_EQ(HttpClient().url("http://[::1]:8080/x"), "http://[::1]:8080/x");
}

TEST(BasicAuthorization, EncodesUtf8InBase64WithPadding) {
  // The pair "user:pass" is nine bytes, a multiple of three, and needs no padding. The next one,
  // "a:", is two bytes and ends in one "=".
  EXPECT_EQ(basicAuthorization("user", "pass"), "Basic dXNlcjpwYXNz");
  EXPECT_EQ(basicAuthorization("a", ""), "Basic YTo=");
  EXPECT_EQ(basicAuthorization("jürgen@example.com", "pässwörd✓"),
            "Basic asO8cmdlbkBleGFtcGxlLmNvbTpww6Rzc3fDtnJk4pyT");
}

}  // namespace
}  // namespace vetrolog::core
