#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "collect/teams/microsoft_addresses.h"
#include "collect/teams/teams_graph_auth.h"
#include "collect/teams/teams_graph_collector.h"
#include "core/http_client.h"
#include "core/time.h"
#include "shell/curl_transport.h"
#include "shell/secret_service.h"
#include "store/database.h"
#include "store/migrations.h"
#include "store/settings.h"
#include "support/failure.h"
#include "support/fake_microsoft.h"
#include "support/memory_secret_store.h"
#include "support/temp_dir.h"

namespace vetrolog::collect::teams {
namespace {

using core::Instant;
using core::Json;
using test::failureOf;
using test::FakeAnswer;
using test::FakeGraph;
using test::FakeIdentityPlatform;
using Poll = FakeIdentityPlatform::Poll;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using namespace std::chrono_literals;

constexpr const char* kTenant = "contoso.onmicrosoft.com";
constexpr const char* kClientId = "6731de76-14a6-49ae-97bc-6eba6914391e";
constexpr const char* kStart = "2024-06-04T08:00:00Z";

Instant at(const char* text) {
  return core::parseServiceTime(text);
}

// Real HTTP to the fakes through the curl transport, a real SQLite file, and
// a clock that only waits move on.
class TeamsGraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv(std::string(kMicrosoftAuthorityUrlVariable).c_str(), identity.url().c_str(), 1);
    setenv(std::string(kGraphUrlVariable).c_str(), graph.url().c_str(), 1);
    core::setTransport(shell::curlTransport());
    now_ = at(kStart).epochMilliseconds();
    core::setClock([this] { return core::SystemTime(std::chrono::milliseconds(now_.load())); });
    core::setSleeper([this](std::int64_t ms, std::stop_token) {
      const std::scoped_lock lock(mutex_);
      sleeps_.push_back(ms);
      now_ += ms;
    });
    store::runMigrations(db);
  }
  void TearDown() override {
    core::setSleeper({});
    core::setClock({});
    core::setTransport({});
    unsetenv(std::string(kMicrosoftAuthorityUrlVariable).c_str());
    unsetenv(std::string(kGraphUrlVariable).c_str());
  }

  TeamsGraphAuth auth(std::string tenant = kTenant) {
    return TeamsGraphAuth({std::move(tenant), kClientId}, db, secrets);
  }
  std::vector<std::int64_t> sleeps() const {
    const std::scoped_lock lock(mutex_);
    return sleeps_;
  }
  std::int64_t nowSeconds() const { return now_ / 1000; }
  void advance(std::chrono::seconds by) { now_ += by.count() * 1000; }

  // A record as a completed sign-in leaves it, expiring in `seconds`.
  void storeRecord(std::int64_t seconds, const std::string& refresh) {
    store::setSetting(db, *secrets, TeamsGraphAuth::kTokenKey,
                      Json{{"access_token", "old-access"},
                           {"refresh_token", refresh},
                           {"expires_at", nowSeconds() + seconds}}
                          .dump());
  }
  std::string storedRecord() {
    return store::getSetting(db, *secrets, TeamsGraphAuth::kTokenKey).value_or("");
  }

  // Signs in through the fake identity platform, the user approving at once.
  void signIn() {
    identity.scriptPolls({Poll::success});
    const TeamsGraphAuth teams = auth();
    teams.pollToken(teams.startDeviceFlow(), {});
    graph.acceptToken(identity.accessToken());
  }

  FakeIdentityPlatform identity{kTenant, kClientId};
  FakeGraph graph;
  test::TempDir dir;
  store::Database db = store::Database::open(dir.path() / "vetrolog.db");
  std::shared_ptr<test::MemorySecretStore> secrets = std::make_shared<test::MemorySecretStore>();

 private:
  std::atomic<std::int64_t> now_{0};
  mutable std::mutex mutex_;
  std::vector<std::int64_t> sleeps_;
};

TEST_F(TeamsGraphTest, EndpointsOfTheTenant) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "/common/oauth2/v2.0/token"},
      {"  ", "/common/oauth2/v2.0/token"},
      {" contoso.onmicrosoft.com\t", "/contoso.onmicrosoft.com/oauth2/v2.0/token"},
      {"a b/c?d", "/a%20b%2Fc%3Fd/oauth2/v2.0/token"},
  };
  for (const auto& [tenant, path] : cases) {
    EXPECT_EQ(auth(tenant).endpoint("token"), identity.url() + path) << tenant;
  }
  EXPECT_EQ(auth().endpoint("devicecode"), identity.url(identity.devicePath()));
  unsetenv(std::string(kMicrosoftAuthorityUrlVariable).c_str());
  EXPECT_EQ(auth("").endpoint("devicecode"),
            "https://login.microsoftonline.com/common/oauth2/v2.0/devicecode");
}

TEST_F(TeamsGraphTest, DeviceSignInPollsAtTheIntervalAndStoresTheRecord) {
  identity.scriptPolls(
      {Poll::pending, Poll::slowDown, Poll::pending, Poll::slowDown, Poll::success});
  const TeamsGraphAuth teams = auth();
  const DeviceAuthorization device = teams.startDeviceFlow();
  EXPECT_EQ(device.userCode, FakeIdentityPlatform::kUserCode);
  EXPECT_EQ(device.verificationUri, "https://microsoft.com/devicelogin");
  EXPECT_EQ(device.expiresIn, 900);
  EXPECT_EQ(device.interval, 5);
  EXPECT_FALSE(teams.isSignedIn());
  const auto deviceRequest = identity.requests(identity.devicePath()).at(0);
  EXPECT_EQ(
      core::formDecode(deviceRequest.body),
      (core::FormFields{{"client_id", kClientId}, {"scope", "Calendars.Read offline_access"}}));

  teams.pollToken(device, {});
  // The first poll one interval after the start; each slow_down adds 5 s.
  EXPECT_EQ(sleeps(), (std::vector<std::int64_t>{5000, 5000, 10000, 10000, 15000}));
  const auto polls = identity.requests(identity.tokenPath());
  ASSERT_EQ(polls.size(), 5U);
  EXPECT_EQ(core::formDecode(polls[0].body),
            (core::FormFields{{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                              {"client_id", kClientId},
                              {"device_code", FakeIdentityPlatform::kDeviceCode}}));

  EXPECT_TRUE(teams.isSignedIn());
  // The members in their order, the expiry counted from when it was stored.
  EXPECT_EQ(storedRecord(),
            fmt::format(R"({{"access_token":"{}","refresh_token":"{}","expires_at":{}}})",
                        identity.accessToken(), identity.refreshToken(), nowSeconds() + 3599));
}

TEST_F(TeamsGraphTest, WithoutAnIntervalThePollsAreFiveSecondsApart) {
  identity.setDevice(900, std::nullopt);
  identity.scriptPolls({Poll::pending, Poll::pending, Poll::success});
  const TeamsGraphAuth teams = auth();
  const DeviceAuthorization device = teams.startDeviceFlow();
  EXPECT_EQ(device.interval, std::nullopt);
  teams.pollToken(device, {});
  EXPECT_EQ(sleeps(), (std::vector<std::int64_t>{5000, 5000, 5000}));
}

TEST_F(TeamsGraphTest, RefusedAndExpiredSignInsStoreNothing) {
  struct Case {
    std::vector<Poll> polls;
    std::int64_t expiresIn;
    std::string message;
    std::size_t requests;
  };
  const std::vector<Case> cases = {
      {{Poll::pending, Poll::expired},
       900,
       "AADSTS70020: The provided value for the input parameter 'device_code' is not valid. "
       "This device code has expired.",
       2},
      {{Poll::declined}, 900, "access_denied", 1},
      {{Poll::bare400}, 900, "HTTP 400", 1},
      // Polls at 5, 10 and 15 s; by then the 12 s are over.
      {{Poll::pending}, 12, "The device code expired before the sign-in was completed.", 3},
  };
  for (const Case& c : cases) {
    FakeIdentityPlatform fake(kTenant, kClientId);
    setenv(std::string(kMicrosoftAuthorityUrlVariable).c_str(), fake.url().c_str(), 1);
    fake.setDevice(c.expiresIn, 5);
    fake.scriptPolls(c.polls);
    const TeamsGraphAuth teams = auth();
    const DeviceAuthorization device = teams.startDeviceFlow();
    EXPECT_EQ(failureOf([&] { teams.pollToken(device, {}); }), c.message);
    EXPECT_EQ(fake.requests(fake.tokenPath()).size(), c.requests) << c.message;
    EXPECT_FALSE(teams.isSignedIn()) << c.message;
  }
  // A refused device-code request is the service's HTTP error.
  setenv(std::string(kMicrosoftAuthorityUrlVariable).c_str(), identity.url().c_str(), 1);
  EXPECT_THAT(failureOf([&] {
                TeamsGraphAuth({kTenant, "unknown-client"}, db, secrets).startDeviceFlow();
              }),
              ::testing::StartsWith("HTTP 400 from " + identity.host()));
}

TEST_F(TeamsGraphTest, CancellingDuringTheWaitEndsAtOnceWithoutAnotherRequest) {
  core::setSleeper({});  // real waiting, cut short by the stop token
  const TeamsGraphAuth teams = auth();
  const DeviceAuthorization device = teams.startDeviceFlow();
  std::stop_source stop;
  std::string message;
  const auto started = std::chrono::steady_clock::now();
  std::thread poller(
      [&] { message = failureOf([&] { teams.pollToken(device, stop.get_token()); }); });
  std::this_thread::sleep_for(100ms);
  stop.request_stop();
  poller.join();
  EXPECT_EQ(message, "Sign-in cancelled.");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_EQ(identity.requests(identity.tokenPath()).size(), 0U);
}

TEST_F(TeamsGraphTest, AccessTokenIsRenewedWithinTheLastMinuteOfItsLife) {
  signIn();
  const std::string firstRefresh = identity.refreshToken();
  struct Case {
    std::int64_t expiresIn;
    bool rotate;
    bool renewed;
  };
  for (const Case& c : {Case{61, true, false}, Case{59, true, true}, Case{59, false, true},
                        Case{-600, true, true}}) {
    const std::string refresh = identity.refreshToken();
    storeRecord(c.expiresIn, refresh);
    identity.rotateRefreshTokens(c.rotate);
    const std::size_t before = identity.requests(identity.tokenPath()).size();
    const std::string token = auth().accessToken();
    const auto requests = identity.requests(identity.tokenPath());
    EXPECT_EQ(requests.size(), before + (c.renewed ? 1 : 0)) << c.expiresIn;
    if (!c.renewed) {
      EXPECT_EQ(token, "old-access");
      continue;
    }
    EXPECT_EQ(token, identity.accessToken());
    EXPECT_EQ(core::formDecode(requests.back().body),
              (core::FormFields{{"grant_type", "refresh_token"},
                                {"client_id", kClientId},
                                {"refresh_token", refresh},
                                {"scope", "Calendars.Read offline_access"}}));
    // An answer without a refresh token keeps the one before.
    const auto record = auth().load();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->accessToken, identity.accessToken());
    EXPECT_EQ(record->refreshToken, c.rotate ? identity.refreshToken() : refresh);
    EXPECT_EQ(record->expiresAt, nowSeconds() + 3599);
  }
  EXPECT_NE(firstRefresh, identity.refreshToken());
}

TEST_F(TeamsGraphTest, RecordsWithoutARefreshTokenAndRefusedRenewals) {
  const TeamsGraphAuth teams = auth();
  EXPECT_EQ(failureOf([&] { teams.accessToken(); }),
            "Not signed in to Microsoft. Sign in from the settings page.");
  teams.store({{"access_token", "first"}, {"expires_in", 10}});
  EXPECT_EQ(storedRecord(),
            fmt::format(R"({{"access_token":"first","refresh_token":null,"expires_at":{}}})",
                        nowSeconds() + 10));
  // Storing a success without a token would leave a sign-in that cannot be used.
  EXPECT_EQ(failureOf([&] {
              teams.store({{"token_type", "Bearer"}});
            }),
            "The Microsoft sign-in answered without an access token.");

  signIn();
  identity.revokeRefreshToken();
  advance(3600s);
  const std::string before = storedRecord();
  EXPECT_THAT(failureOf([&] { teams.accessToken(); }),
              ::testing::StartsWith("HTTP 400 from " + identity.host() + ": "));
  EXPECT_EQ(storedRecord(), before);

  const std::size_t sent = identity.requestCount();
  teams.signOut();
  EXPECT_FALSE(teams.isSignedIn());
  EXPECT_EQ(store::getSetting(db, *secrets, TeamsGraphAuth::kTokenKey), std::nullopt);
  EXPECT_EQ(identity.requestCount(), sent);
}

bool fileContains(const std::filesystem::path& file, const std::string& text) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return bytes.find(text) != std::string::npos;
}

TEST_F(TeamsGraphTest, TheTokenRecordNeverReachesTheDatabaseFile) {
  // The desktop's Secret Service of the test session, under a name of this test's own.
  const auto keyring = std::make_shared<shell::SecretServiceStore>(
      "com.vetrolog.desktop.test-graph-" + std::to_string(::getpid()));
  identity.scriptPolls({Poll::success});
  const TeamsGraphAuth teams({kTenant, kClientId}, db, keyring);
  teams.pollToken(teams.startDeviceFlow(), {});
  const std::string signedIn = identity.accessToken();
  const std::string refresh = identity.refreshToken();
  advance(3600s);
  const std::string renewed = teams.accessToken();
  ASSERT_NE(renewed, signedIn);
  EXPECT_TRUE(teams.isSignedIn());
  EXPECT_NE(keyring->read(TeamsGraphAuth::kTokenKey).value_or("").find(renewed), std::string::npos);

  const std::filesystem::path file = db.file();
  const std::filesystem::path wal = file.string() + "-wal";
  for (const std::string& secret : {signedIn, refresh, renewed, identity.refreshToken()}) {
    EXPECT_FALSE(fileContains(file, secret)) << secret;
    EXPECT_FALSE(fileContains(wal, secret)) << secret;
  }
  teams.signOut();
  EXPECT_FALSE(keyring->read(TeamsGraphAuth::kTokenKey));
}

TEST_F(TeamsGraphTest, CalendarViewIsReadPageByPageWithTheQueryOnTheFirstRequestOnly) {
  signIn();
  std::vector<Json> items;
  for (int i = 0; i < 250; ++i) {
    const std::string start = fmt::format("2024-06-04T{:02}:{:02}:00.0000000", 6 + i / 60, i % 60);
    items.push_back(
        test::graphItem("AAMkAG" + std::to_string(i), "Sync " + std::to_string(i), start, start));
  }
  graph.setItems(items);
  TeamsGraphCollector collector(kClientId, auth(), TicketRefFinder("KOMB"));
  std::vector<CollectedEvent> events;
  collector.collect(at("2024-06-04T00:00:00+02:00"), at("2024-06-05T00:00:00+02:00"),
                    [&](CollectedEvent event) { events.push_back(std::move(event)); }, {});
  ASSERT_EQ(events.size(), 250U);
  EXPECT_EQ(events[249].externalId, "AAMkAG249");

  const auto requests = graph.requests();
  ASSERT_EQ(requests.size(), 3U);
  EXPECT_EQ(requests[0].param("startDateTime"), "2024-06-03T22:00:00Z");
  EXPECT_EQ(requests[0].param("endDateTime"), "2024-06-04T22:00:00Z");
  EXPECT_EQ(requests[0].param("$select"),
            "id,subject,start,end,isOnlineMeeting,isCancelled,isAllDay,webLink,responseStatus");
  EXPECT_EQ(requests[0].param("$orderby"), "start/dateTime");
  EXPECT_EQ(requests[0].param("$top"), "100");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + identity.accessToken());
  EXPECT_EQ(requests[0].header("Prefer"), "outlook.timezone=\"UTC\"");
  // The continuation links, as Graph gave them.
  for (std::size_t page = 1; page < 3; ++page) {
    EXPECT_EQ(requests[page].param("$skip"), std::to_string(page * 100)) << page;
    EXPECT_EQ(requests[page].header("Prefer"), "outlook.timezone=\"UTC\"") << page;
  }
  // The token is read once per window.
  EXPECT_EQ(identity.requests(identity.tokenPath()).size(), 1U);
}

TEST_F(TeamsGraphTest, ContinuationLinksAreFollowedUnchanged) {
  signIn();
  const std::string second = graph.url(FakeGraph::kViewPath) +
                             "?startDateTime=2024-06-03T22%3A00%3A00Z&endDateTime=2024-06-04T22%3A"
                             "00%3A00Z&%24top=1&%24skip=1&%24skiptoken=a%27b";
  graph.enqueue(
      FakeAnswer(200, Json{{"value", Json::array()}, {"@odata.nextLink", second}}.dump()));
  TeamsGraphCollector collector(kClientId, auth(), TicketRefFinder(""));
  collector.collect(at("2024-06-04T00:00:00Z"), at("2024-06-05T00:00:00Z"), [](CollectedEvent) {},
                    {});
  const auto requests = graph.requests();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(graph.url(requests[1].target), second);
}

TEST_F(TeamsGraphTest, WhichMeetingsAreKeptAndHowTheyRead) {
  signIn();
  const auto item = [](const std::string& id, Json changes) {
    Json value = test::graphItem(id, "KOMB-12 planning", "2024-06-04T07:00:00.0000000",
                                 "2024-06-04T07:45:00.0000000");
    value.merge_patch(changes);
    return value;
  };
  graph.setItems({
      item("kept", Json::object()),
      item("not-online", {{"isOnlineMeeting", false}}),
      item("online-absent", {{"isOnlineMeeting", nullptr}}),  // a null patch removes it
      item("declined", {{"responseStatus", {{"response", "declined"}}}}),
      item("tentative", {{"responseStatus", {{"response", "tentativelyAccepted"}}}}),
      item("unanswered", {{"responseStatus", {{"response", "notResponded"}}}}),
      item("organised", {{"responseStatus", {{"response", "organizer"}}}}),
      item("cancelled", {{"isCancelled", true}}),
      item("all-day", {{"isAllDay", true}}),
      item("untitled", {{"subject", nullptr}}),
      item("empty-title", {{"subject", ""}}),
  });
  TeamsGraphCollector collector(kClientId, auth(), TicketRefFinder("KOMB"));
  std::vector<CollectedEvent> events;
  collector.collect(at("2024-06-04T00:00:00Z"), at("2024-06-05T00:00:00Z"),
                    [&](CollectedEvent event) { events.push_back(std::move(event)); }, {});
  std::vector<std::string> kept;
  for (const auto& event : events) kept.push_back(event.externalId + " " + event.title);
  EXPECT_THAT(kept, ElementsAre("kept KOMB-12 planning", "tentative KOMB-12 planning",
                                "unanswered KOMB-12 planning", "organised KOMB-12 planning",
                                "untitled (no subject)", "empty-title (no subject)"));
  const CollectedEvent& first = events[0];
  EXPECT_EQ(first.source, "teams");
  EXPECT_EQ(first.type, "meeting");
  EXPECT_EQ(core::toStoredTime(first.occurredAt), "2024-06-04 07:00:00");
  EXPECT_EQ(core::toStoredTimeOrNull(first.endedAt), "2024-06-04 07:45:00");
  EXPECT_EQ(first.ref, "KOMB-12");
  EXPECT_EQ(first.url,
            "https://outlook.office365.com/owa/?itemid=kept&exvsurl=1&path=/calendar/item");
  EXPECT_EQ(first.raw.json().value("id", ""), "kept");
  EXPECT_TRUE(first.raw.json().contains("@odata.etag"));
  EXPECT_FALSE(first.project);
  EXPECT_FALSE(events[4].ref);
}

TEST_F(TeamsGraphTest, CalendarFailuresEndTheWindow) {
  TeamsGraphCollector collector(kClientId, auth(), TicketRefFinder(""));
  const auto collectDay = [&] {
    collector.collect(at("2024-06-04T00:00:00Z"), at("2024-06-05T00:00:00Z"), [](CollectedEvent) {},
                      {});
  };
  EXPECT_EQ(failureOf(collectDay), "Not signed in to Microsoft. Sign in from the settings page.");
  EXPECT_EQ(graph.requests().size(), 0U);

  signIn();
  // A server error is tried once more; a refusal is not.
  graph.enqueue(FakeAnswer(503, R"({"error":{"code":"ServiceNotAvailable"}})"));
  EXPECT_EQ(failureOf(collectDay), "no failure");
  EXPECT_EQ(graph.requests().size(), 2U);
  graph.acceptToken("another");
  EXPECT_THAT(failureOf(collectDay), ::testing::StartsWith("HTTP 401 from " + graph.host() + ": "));
  EXPECT_EQ(graph.requests().size(), 3U);

  graph.acceptToken(identity.accessToken());
  graph.enqueue(FakeAnswer(200, Json{{"value", Json::array({{{"id", "x"},
                                                             {"isOnlineMeeting", true},
                                                             {"start", {{"dateTime", "soon"}}},
                                                             {"end", {{"dateTime", "later"}}}}})}}
                                    .dump()));
  EXPECT_EQ(failureOf(collectDay), "Unreadable date \"soon\".");
  EXPECT_TRUE(TeamsGraphCollector(kClientId, auth(), TicketRefFinder("")).isConfigured());
  EXPECT_FALSE(TeamsGraphCollector(" ", auth(), TicketRefFinder("")).isConfigured());
}

}  // namespace
}  // namespace vetrolog::collect::teams
