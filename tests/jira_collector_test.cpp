#include "collect/jira/jira_collector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "collect/jira/jira_client.h"
#include "core/http_client.h"
#include "support/collect_all.h"
#include "support/failure.h"
#include "support/fake_jira.h"
#include "support/real_http.h"

namespace vetrolog::collect {
namespace {

using core::Instant;
using core::Json;
using namespace std::chrono_literals;
using test::failureOf;
using test::FakeAnswer;
using test::FakeJira;

TEST(JiraBaseUrl, TrimsTheSiteAndDropsTrailingSlashes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://acme.atlassian.net", "https://acme.atlassian.net"},
      {"  https://acme.atlassian.net/// \n", "https://acme.atlassian.net"},
      {"https://acme.example/jira/", "https://acme.example/jira"},
      {"", ""},
  };
  for (const auto& [typed, base] : cases) EXPECT_EQ(jiraBaseUrl(typed), base) << typed;
}

// Real HTTP to the fake Jira through the curl transport; retry pauses are
// recorded instead of slept.
class JiraTest : public ::testing::Test {
 protected:
  void SetUp() override { jira.requireCredentials("mona@example.com", "jira-token"); }

  JiraConfig config() const { return {jira.url() + "/", " mona@example.com ", "jira-token\n"}; }
  std::vector<std::int64_t> sleeps() const { return http_.sleeps(); }

  FakeJira jira;

 private:
  test::RealHttp http_;
};

TEST_F(JiraTest, ClientSignsInWithTheTrimmedAddressAndToken) {
  const core::HttpResponse me = jiraClient(config()).get("/rest/api/3/myself");
  EXPECT_EQ(me.json().value_or(Json())["accountId"], "acc-me");
  const auto requests = jira.requests(FakeJira::kMyself);
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].header("Authorization"),
            core::basicAuthorization("mona@example.com", "jira-token"));
  EXPECT_EQ(requests[0].header("X-Atlassian-Token"), "no-check");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");

  JiraConfig wrong = config();
  wrong.token = "old-token";
  EXPECT_EQ(
      failureOf([&] { jiraClient(wrong).get("/rest/api/3/myself"); }),
      "HTTP 401 from " + jira.host() + ": Client must be authenticated to access this resource.");
}

TEST_F(JiraTest, ClientOptionsOfEachCaller) {
  struct Case {
    const char* caller;
    JiraClientOptions options;
    int requests;     // for two 503s in a row, then success
    int finalStatus;  // 0: HttpError thrown
  };
  JiraClientOptions summaries;
  summaries.throwOnError = false;
  summaries.retryWhen = [](const core::HttpFailure& failure) { return failure.isError(); };
  JiraClientOptions connectionTest;
  connectionTest.tries = 1;
  JiraClientOptions threeTries;
  threeTries.tries = 3;
  const std::vector<Case> cases = {
      {"collector and open work", {}, 2, 0},
      {"ticket summaries", summaries, 1, 503},
      {"connection test", connectionTest, 1, 0},
      {"three tries", threeTries, 3, 200},
  };
  for (const Case& c : cases) {
    FakeJira site;
    site.enqueue(FakeJira::kMyself, FakeAnswer(503, R"({"errorMessages":["busy"]})"), 2);
    JiraConfig at = config();
    at.url = site.url();
    const core::HttpClient client = jiraClient(at, c.options);
    int status = 0;
    try {
      status = client.get("/rest/api/3/myself").status;
    } catch (const core::HttpError& error) {
      EXPECT_EQ(error.response().status, 503) << c.caller;
    }
    EXPECT_EQ(status, c.finalStatus) << c.caller;
    EXPECT_EQ(site.requestCount(FakeJira::kMyself), c.requests) << c.caller;
  }
}

}  // namespace
}  // namespace vetrolog::collect

namespace vetrolog::collect {
namespace {

constexpr const char* kMe = "acc-me";

Json history(const std::string& id, const std::string& created, std::vector<Json> items,
             const std::string& author = kMe) {
  return {{"id", id},
          {"created", created},
          {"author", {{"accountId", author}, {"displayName", "Someone"}}},
          {"items", std::move(items)}};
}

Json item(const std::string& field, const std::string& from = "", const std::string& to = "") {
  return {{"field", field}, {"fieldtype", "jira"}, {"fromString", from}, {"toString", to}};
}

Json comment(const std::string& id, const std::string& created, const std::string& author = kMe) {
  return {{"id", id},
          {"created", created},
          {"author", {{"accountId", author}}},
          {"body", {{"type", "doc"}, {"version", 1}, {"content", Json::array()}}}};
}

// The fixed window: 10 June 2025 in Paris, its bounds off the minute.
const Instant kFrom = core::parseServiceTime("2025-06-09T22:00:30Z");
const Instant kTo = core::parseServiceTime("2025-06-10T22:00:45Z");

class JiraCollectorTest : public JiraTest {
 protected:
  void SetUp() override {
    JiraTest::SetUp();
    jira.setTimeZone(core::Zone("Europe/Paris"));
  }

  JiraCollector collector() const { return JiraCollector(config(), "Europe/Paris"); }
  static std::vector<CollectedEvent> collect(Collector& collector, const Instant& from,
                                             const Instant& to, std::stop_token stop = {}) {
    return test::collectAll(collector, from, to, stop);
  }
  std::vector<CollectedEvent> collectTheDay() {
    JiraCollector collector = this->collector();
    return collect(collector, kFrom, kTo);
  }
};

TEST_F(JiraCollectorTest, SearchesTheWindowAtMinutePrecisionInTheZone) {
  jira.setIssues({FakeJira::issue("KOMB-1", "Inside", "2025-06-10T12:00:00.000+0200",
                                  {history("1", "2025-06-10T12:00:00.000+0200", {item("labels")})}),
                  FakeJira::issue("KOMB-2", "Updated later", "2025-06-11T00:01:00.000+0200")});
  const auto events = collectTheDay();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].externalId, "KOMB-1:h1");

  const auto searches = jira.requests(FakeJira::kSearch);
  ASSERT_EQ(searches.size(), 1U);
  EXPECT_EQ(Json::parse(searches[0].body),
            (Json{{"jql",
                   "updated >= \"2025/06/10 00:00\" AND updated <= \"2025/06/11 00:00\" AND "
                   "(assignee = currentUser() OR assignee was currentUser() OR reporter = "
                   "currentUser() OR creator = currentUser() OR watcher = currentUser()) ORDER BY "
                   "updated ASC"},
                  {"maxResults", 50},
                  {"fields", {"summary", "created", "creator", "comment"}},
                  {"expand", "changelog"}}));
  EXPECT_EQ(searches[0].header("Content-Type"), "application/json");
  // Without a zone the query is written in UTC.
  JiraCollector utc(config(), "");
  collect(utc, kFrom, kTo);
  const std::string jql = Json::parse(jira.requests(FakeJira::kSearch)[1].body)["jql"];
  EXPECT_TRUE(jql.starts_with(R"(updated >= "2025/06/09 22:00" AND updated <= "2025/06/10 22:00")"))
      << jql;
}

TEST_F(JiraCollectorTest, PagesByTokenUntilTheLastPage) {
  std::vector<Json> issues;
  for (int i = 0; i < 120; ++i) {
    issues.push_back(FakeJira::issue(
        "KOMB-" + std::to_string(i + 1), "Ticket", "2025-06-10T10:00:00.000+0200",
        {history(std::to_string(i), "2025-06-10T10:00:00.000+0200", {item("labels")})}));
  }
  jira.setIssues(issues);
  EXPECT_EQ(collectTheDay().size(), 120U);
  const auto searches = jira.requests(FakeJira::kSearch);
  ASSERT_EQ(searches.size(), 3U);
  EXPECT_FALSE(Json::parse(searches[0].body).contains("nextPageToken"));
  EXPECT_EQ(Json::parse(searches[1].body)["nextPageToken"], "page-after-50");
  EXPECT_EQ(Json::parse(searches[2].body)["nextPageToken"], "page-after-100");

  // An answer without issues or token is an empty last page.
  jira.enqueue(FakeJira::kSearch, FakeAnswer(200, "{}"));
  EXPECT_TRUE(collectTheDay().empty());
  jira.enqueue(FakeJira::kSearch, FakeJira::malformedJson());
  EXPECT_TRUE(collectTheDay().empty());
}

TEST_F(JiraCollectorTest, YieldsTheUsersOwnActivityOnEachTicket) {
  Json mine = FakeJira::issue(
      "KOMB-12", "Login page", "2025-06-10T18:00:00.000+0200",
      {history("10", "2025-06-10T09:00:00.000+0200", {item("status", "To Do", "In Progress")}),
       history("11", "2025-06-10T09:30:00.000+0200", {item("status", "In Progress", "Done")},
               "acc-other"),
       history("12", "2025-06-09T23:59:00.000+0200", {item("labels")}),
       history("13", "2025-06-11T00:00:45.000+0200", {item("labels")})},
      {comment("10010", "2025-06-10T10:00:00.000+0200"),
       comment("10011", "2025-06-10T10:05:00.000+0200", "acc-other")});
  mine["fields"]["creator"] = {{"accountId", kMe}};
  mine["fields"]["created"] = "2025-06-10T08:00:00.000+0200";
  Json theirs = FakeJira::issue("DEVOPS-7", "Deploy", "2025-06-10T11:00:00.000+0200", {},
                                {comment("20001", "2025-06-10T11:00:00.000+0200")});
  theirs["fields"]["created"] = "2025-06-10T07:00:00.000+0200";
  jira.setIssues({mine, theirs});
  const auto events = collectTheDay();
  ASSERT_EQ(events.size(), 4U);

  const std::string page = jira.url() + "/browse/KOMB-12";
  EXPECT_EQ(events[1].type, "issue_created");
  EXPECT_EQ(events[1].externalId, "KOMB-12:created");
  EXPECT_EQ(events[1].occurredAt, core::parseServiceTime("2025-06-10T06:00:00Z"));
  EXPECT_EQ(events[1].url, page);
  EXPECT_EQ(events[1].detail, std::nullopt);
  EXPECT_EQ(events[1].raw.json(), Json::object());
  EXPECT_EQ(events[2].type, "transition");
  EXPECT_EQ(events[2].externalId, "KOMB-12:h10");
  EXPECT_EQ(events[2].detail, "To Do → In Progress");
  EXPECT_EQ(events[2].raw.json(), mine["changelog"]["histories"][0]);
  EXPECT_EQ(events[3].type, "comment");
  EXPECT_EQ(events[3].externalId, "KOMB-12:c10010");
  EXPECT_EQ(events[3].url, page + "?focusedCommentId=10010");
  EXPECT_EQ(events[3].raw.json(), mine["fields"]["comment"]["comments"][0]);
  for (const CollectedEvent& event : {events[1], events[2], events[3]}) {
    EXPECT_EQ(event.source, "jira");
    EXPECT_EQ(event.title, "KOMB-12: Login page");
    EXPECT_EQ(event.project, "KOMB");
    EXPECT_EQ(event.ref, "KOMB-12");
    EXPECT_FALSE(event.endedAt);
  }
  // Created by someone else: the user's comment alone (updated first, so found first).
  EXPECT_EQ(events[0].type, "comment");
  EXPECT_EQ(events[0].externalId, "DEVOPS-7:c20001");
  EXPECT_EQ(events[0].project, "DEVOPS");
}

TEST_F(JiraCollectorTest, KeepsEachHistoryAndCommentExactlyAsJiraSentIt) {
  const std::string history = R"({ "id": "10",
          "author": {"accountId": "acc-me", "displayName": "Caf\u00e9 \"Mona\""},
          "created": "2025-06-10T09:00:00.000+0200",
          "items": [{"field": "labels", "toString": "a ] b }"}] })";
  const std::string comment = R"({"id": "10010", "created": "2025-06-10T10:00:00.000+0200",
          "author": {"accountId": "acc-me"}, "body": {"type": "doc", "version": 1.0}})";
  // The entries of the last issue stand nested in an answer with others.
  jira.enqueue(FakeJira::kSearch, FakeAnswer(200, R"({"issues": [
      {"key": "KOMB-1", "fields": {"summary": "Other", "comment": {"total": 0, "comments": []}},
       "changelog": {"total": 0, "histories": []}},
      {"key": "KOMB-12",
       "changelog": {"startAt": 0, "total": 1, "histories": [ )" +
                                                      history + R"( ]},
       "fields": {"summary": "Login page",
                  "comment": {"comments": [
                    )" + comment + R"(
                  ], "total": 1}}}
    ]})"));
  const auto events = collectTheDay();
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(events[0].externalId, "KOMB-12:h10");
  EXPECT_EQ(events[0].raw.text(), history);
  EXPECT_EQ(events[1].externalId, "KOMB-12:c10010");
  EXPECT_EQ(events[1].raw.text(), comment);
}

TEST_F(JiraCollectorTest, AHistoryIsATransitionWhenItMovesTheStatusAndAnUpdateOtherwise) {
  struct Case {
    std::vector<Json> items;
    std::string type;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {{item("status", "To Do", "In Progress")}, "transition", "To Do → In Progress"},
      {{item("assignee", "", "Mona"), item("labels", "", "ui")},
       "update",
       "Changed: assignee, labels"},
      {{item("labels"), item("status", "In Progress", "Done"), item("status", "Done", "Closed")},
       "transition",
       "In Progress → Done"},
  };
  for (const Case& c : cases) {
    jira.setIssues({FakeJira::issue("KOMB-3", "Search", "2025-06-10T12:00:00.000+0200",
                                    {history("30", "2025-06-10T12:00:00.000+0200", c.items)})});
    const auto events = collectTheDay();
    ASSERT_EQ(events.size(), 1U) << c.detail;
    EXPECT_EQ(events[0].type, c.type) << c.detail;
    EXPECT_EQ(events[0].detail, c.detail);
    EXPECT_EQ(events[0].externalId, "KOMB-3:h30");
  }
}

TEST_F(JiraCollectorTest, AsksWhoTheUserIsOncePerCollector) {
  JiraCollector collector = this->collector();
  collect(collector, kFrom, kTo);
  collect(collector, kFrom - 24h, kFrom);
  EXPECT_EQ(jira.requestCount(FakeJira::kMyself), 1);
  EXPECT_EQ(jira.requestCount(FakeJira::kSearch), 2);
  EXPECT_EQ(collector.me(), "acc-me");

  // Without an account id in the answer nothing is searched.
  for (const FakeAnswer& answer : {FakeAnswer(200, R"({"displayName":"Mona"})"),
                                   FakeAnswer(200, R"({"accountId":""})"), FakeAnswer(200, "")}) {
    jira.enqueue(FakeJira::kMyself, answer);
    EXPECT_EQ(failureOf([&] { collectTheDay(); }),
              "Jira did not say who the API token belongs to (/rest/api/3/myself).");
  }
  EXPECT_EQ(jira.requestCount(FakeJira::kSearch), 2);
}

TEST_F(JiraCollectorTest, ACutChangelogOrCommentListIsReadInFullFromTheTicket) {
  std::vector<Json> histories;
  for (int i = 0; i < 130; ++i) {
    histories.push_back(history(std::to_string(100 + i), "2025-06-08T10:00:00.000+0200",
                                {item("labels")}, i == 120 ? kMe : "acc-other"));
  }
  histories[120]["created"] = "2025-06-10T10:00:00.000+0200";
  const std::vector<Json> comments = {comment("1", "2025-06-08T10:00:00.000+0200", "acc-other"),
                                      comment("2", "2025-06-08T11:00:00.000+0200", "acc-other"),
                                      comment("3", "2025-06-10T11:00:00.000+0200")};
  jira.setIssues(
      {FakeJira::issue("KOMB-9", "Busy", "2025-06-10T11:00:00.000+0200", histories, comments),
       FakeJira::issue("KOMB-10", "Quiet", "2025-06-10T11:00:00.000+0200",
                       {history("9", "2025-06-10T09:00:00.000+0200", {item("labels")})},
                       {comment("4", "2025-06-10T09:00:00.000+0200")})});
  jira.setEmbeddedLimits(100, 2);
  const auto events = collectTheDay();
  std::vector<std::string> ids;
  for (const CollectedEvent& event : events) ids.push_back(event.externalId);
  EXPECT_THAT(ids, ::testing::ElementsAre("KOMB-9:h220", "KOMB-9:c3", "KOMB-10:h9", "KOMB-10:c4"));
  EXPECT_EQ(events[0].raw.json(), histories[120]);
  EXPECT_EQ(events[1].raw.json(), comments[2]);

  const auto changelog = jira.requests(FakeJira::kChangelog);
  ASSERT_EQ(changelog.size(), 2U);
  EXPECT_EQ(changelog[0].path, "/rest/api/3/issue/KOMB-9/changelog");
  EXPECT_EQ(changelog[0].param("startAt"), "0");
  EXPECT_EQ(changelog[1].param("startAt"), "100");
  EXPECT_EQ(changelog[1].param("maxResults"), "100");
  EXPECT_EQ(changelog[1].header("Authorization"),
            core::basicAuthorization("mona@example.com", "jira-token"));
  const auto commentPages = jira.requests(FakeJira::kComments);
  ASSERT_EQ(commentPages.size(), 1U);
  EXPECT_EQ(commentPages[0].path, "/rest/api/3/issue/KOMB-9/comment");

  // A failure while completing a ticket fails the window: nothing is dropped silently.
  jira.enqueue(FakeJira::kChangelog, FakeAnswer(500, R"({"errorMessages":["oops"]})"), 2);
  EXPECT_EQ(failureOf([&] { collectTheDay(); }),
            "HTTP 500 from " + jira.host() + R"(: {"errorMessages":["oops"]})");
}

TEST_F(JiraCollectorTest, FailuresEndTheWindow) {
  jira.setIssues(
      {FakeJira::issue("KOMB-1", "One", "2025-06-10T12:00:00.000+0200",
                       {history("1", "2025-06-10T12:00:00.000+0200", {item("labels")})})});
  struct Case {
    const char* endpoint;
    FakeAnswer answer;
    std::string message;
  };
  const std::vector<Case> cases = {
      {FakeJira::kMyself, FakeJira::unauthorized(),
       ": Client must be authenticated to access this resource."},
      {FakeJira::kSearch,
       FakeJira::badRequest("The value 'KOMB' does not exist for the field 'project'."),
       R"(: {"errorMessages":["The value 'KOMB' does not exist for the field 'project'."],"errors":{}})"},
      {FakeJira::kSearch, FakeAnswer(503, "", ""), ""},
  };
  for (const Case& c : cases) {
    jira.enqueue(c.endpoint, c.answer, c.answer.status >= 500 ? 2 : 1);
    EXPECT_EQ(failureOf([&] { collectTheDay(); }),
              "HTTP " + std::to_string(c.answer.status) + " from " + jira.host() + c.message);
  }
  jira.enqueue(
      FakeJira::kSearch,
      FakeAnswer(200,
                 Json{{"issues",
                       {{{"key", "KOMB-1"},
                         {"fields", {{"creator", {{"accountId", kMe}}}, {"created", "soon"}}}}}}}
                     .dump()));
  EXPECT_EQ(failureOf([&] { collectTheDay(); }), "Unreadable date \"soon\".");
}

TEST_F(JiraCollectorTest, AStopEndsAStalledSearchAtOnce) {
  jira.stallNext(FakeJira::kSearch);
  JiraCollector collector = this->collector();
  std::stop_source stop;
  std::jthread stopper([&] {
    jira.waitForRequests(2);
    stop.request_stop();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(failureOf([&] { collect(collector, kFrom, kTo, stop.get_token()); }),
            "Request cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST(JiraCollector, IsConfiguredWithAnAddressAnEmailAndAToken) {
  EXPECT_TRUE(JiraCollector({"https://acme.atlassian.net", "m@x", "t"}, "UTC").isConfigured());
  EXPECT_FALSE(JiraCollector({"https://acme.atlassian.net", " ", "t"}, "UTC").isConfigured());
  EXPECT_FALSE(JiraCollector({"", "m@x", "t"}, "UTC").isConfigured());
  EXPECT_FALSE(JiraCollector({"https://acme.atlassian.net", "m@x", ""}, "UTC").isConfigured());
  EXPECT_EQ(JiraCollector({}, "").source(), "jira");
}

}  // namespace
}  // namespace vetrolog::collect
