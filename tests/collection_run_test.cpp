#include "collect/collection_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "collect/sync_state.h"
#include "core/clock.h"
#include "core/collect_log.h"
#include "core/http_client.h"
#include "core/sleep.h"
#include "core/time.h"
#include "shell/curl_transport.h"
#include "store/database.h"
#include "store/migrations.h"
#include "store/settings_record.h"
#include "support/fake_github.h"
#include "support/fake_gitlab.h"
#include "support/fake_http.h"
#include "support/fake_jira.h"
#include "support/hostile_answers.h"
#include "support/scripted_collector.h"
#include "support/temp_dir.h"

namespace vetrolog::collect {
namespace {

using namespace std::chrono;
using core::CollectLog;
using core::Instant;
using Level = CollectLog::Level;
using test::ScriptedSource;
using ::testing::Not;

Instant utc(const std::string& stored) {
  return core::fromStoredTime(stored);
}

void fixClock(const std::string& stored) {
  const Instant at = utc(stored);
  core::setClock([at] { return at.toSystemTime(); });
}

struct SyncRow {
  std::string syncedUntil;
  std::string lastRunAt;
  std::optional<std::string> lastError;
};

struct CollectionRunTest : ::testing::Test {
  test::TempDir dir;
  store::Database db = store::Database::open(dir.path() / "vetrolog.db");
  store::Settings settings;

  void SetUp() override {
    store::runMigrations(db);
    settings.set("timezone", "Europe/Paris");
    settings.set("day_start", "00:00");
    fixClock("2025-10-03 14:00:00");  // 16:00 in Paris
  }
  void TearDown() override { core::setClock({}); }

  static std::shared_ptr<ScriptedSource> source(const std::string& name, int perWindow = 2,
                                                bool configured = true) {
    return std::make_shared<ScriptedSource>(name, test::eventsPerWindow(name, perWindow),
                                            configured);
  }

  bool run(const CollectRequest& request, CollectLog& log,
           std::vector<std::shared_ptr<ScriptedSource>> sources, std::stop_token stop = {}) {
    const RunContext context{settings, db, stop, test::scriptedCollectors(std::move(sources))};
    return runCollection(context, request, log);
  }

  std::int64_t eventCount() {
    return db.select("SELECT COUNT(*) AS n FROM events")[0].integer("n");
  }

  std::optional<SyncRow> syncRow(const std::string& source) {
    const auto rows = db.select(
        "SELECT synced_until, last_run_at, last_error FROM sync_states WHERE source = ?", {source});
    if (rows.empty()) return std::nullopt;
    return SyncRow{rows[0].text("synced_until"), rows[0].text("last_run_at"),
                   rows[0].optionalText("last_error")};
  }
};

TEST_F(CollectionRunTest, ARangeOfTwentyDaysIsThreeSlicesAndOneLine) {
  auto github = source("github", 3);
  CollectLog log;
  CollectRequest request;
  request.from = "2025-09-01";
  request.to = "2025-09-20";
  EXPECT_TRUE(run(request, log, {github}));

  // Paris is two hours ahead of UTC in September; slices are 7, 7 and 6 days.
  const std::vector<CollectWindow> expected{
      {utc("2025-08-31 22:00:00"), utc("2025-09-07 22:00:00")},
      {utc("2025-09-07 22:00:00"), utc("2025-09-14 22:00:00")},
      {utc("2025-09-14 22:00:00"), utc("2025-09-20 22:00:00")},
  };
  EXPECT_EQ(github->calls(), expected);
  EXPECT_EQ(log.lines(),
            (std::vector<CollectLog::Entry>{{Level::info,
                                             "[github] 9 event(s) from 2025-09-01 00:00 to "
                                             "2025-09-21 00:00"}}));
  EXPECT_EQ(eventCount(), 9);
  // A requested run leaves the sync states alone.
  EXPECT_FALSE(syncRow("github"));
}

TEST_F(CollectionRunTest, RefusedRequestsCollectNothing) {
  struct Case {
    CollectRequest request;
    std::string message;
  };
  const auto request = [](std::optional<std::string> date, std::optional<std::string> from,
                          std::optional<std::string> to) {
    return CollectRequest{std::move(date), std::move(from), std::move(to), {}};
  };
  const std::vector<Case> cases{
      {request("2025-10-01", std::nullopt, "2025-10-02"),
       "A single date cannot be combined with a range."},
      {request("2025-10-01", "2025-10-01", std::nullopt),
       "A single date cannot be combined with a range."},
      {request(std::nullopt, std::nullopt, "2025-10-02"), "An end date requires a start date."},
      {request(std::nullopt, "2025-10-02", "2025-10-01"), "The end date is before the start date."},
      {request("2025-10-04", std::nullopt, std::nullopt),
       "That day has not started yet: nothing to collect."},
      {request(std::nullopt, "tomorrow", std::nullopt),
       "Invalid date \"tomorrow\": use YYYY-MM-DD, today or yesterday."},
      {request("2025-13-01", std::nullopt, std::nullopt),
       "Invalid date \"2025-13-01\": use YYYY-MM-DD, today or yesterday."},
      {request(std::nullopt, "0018-10-01", std::nullopt),
       "Invalid date \"0018-10-01\": days before 2000-01-01 cannot be named."},
  };
  for (const Case& c : cases) {
    auto github = source("github");
    CollectLog log;
    EXPECT_FALSE(run(c.request, log, {github})) << c.message;
    EXPECT_EQ(log.lines(), (std::vector<CollectLog::Entry>{{Level::error, c.message}}));
    EXPECT_TRUE(github->calls().empty()) << c.message;
  }
  EXPECT_EQ(eventCount(), 0);
  EXPECT_EQ(db.select("SELECT COUNT(*) AS n FROM sync_states")[0].integer("n"), 0);
}

TEST_F(CollectionRunTest, ADayIsCollectedUpToNowAndARangeOfOneDayIsThatDay) {
  auto github = source("github");
  CollectLog log;
  CollectRequest today;
  today.date = "today";
  EXPECT_TRUE(run(today, log, {github}));
  EXPECT_EQ(github->calls(),
            (std::vector<CollectWindow>{{utc("2025-10-02 22:00:00"), utc("2025-10-03 14:00:00")}}));
  EXPECT_EQ(log.lines().back().text,
            "[github] 2 event(s) from 2025-10-03 00:00 to 2025-10-03 16:00");

  auto single = source("github");
  auto range = source("github");
  CollectRequest date;
  date.date = "2025-10-01";
  CollectRequest sameDay;
  sameDay.from = "2025-10-01";
  sameDay.to = "2025-10-01";
  EXPECT_TRUE(run(date, log, {single}));
  EXPECT_TRUE(run(sameDay, log, {range}));
  EXPECT_EQ(single->calls(),
            (std::vector<CollectWindow>{{utc("2025-09-30 22:00:00"), utc("2025-10-01 22:00:00")}}));
  EXPECT_EQ(range->calls(), single->calls());
}

TEST_F(CollectionRunTest, TheDayStartDecidesWhichDayHasBegun) {
  // 02:00 in Paris on 11 June, with days beginning at 04:00: still 10 June.
  fixClock("2025-06-11 00:00:00");
  settings.set("day_start", "04:00");
  auto github = source("github");
  CollectLog log;
  CollectRequest calendarToday;
  calendarToday.date = "2025-06-11";
  EXPECT_FALSE(run(calendarToday, log, {github}));
  EXPECT_EQ(log.text(), "That day has not started yet: nothing to collect.");

  // The first incremental run starts at the beginning of yesterday, 9 June 04:00.
  EXPECT_TRUE(run({}, log, {github}));
  EXPECT_EQ(github->calls(),
            (std::vector<CollectWindow>{{utc("2025-06-09 02:00:00"), utc("2025-06-11 00:00:00")}}));
  EXPECT_EQ(log.lines().back().text,
            "[github] 2 event(s) from 2025-06-09 04:00 to 2025-06-11 02:00");
  const auto row = syncRow("github");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->syncedUntil, "2025-06-11 00:00:00");
  EXPECT_EQ(row->lastRunAt, "2025-06-11 00:00:00");
  EXPECT_EQ(row->lastError, std::nullopt);
}

TEST_F(CollectionRunTest, AnIncrementalRunStartsADayBeforeTheLastSuccess) {
  recordSyncState(db, "github", utc("2025-10-02 10:00:00"));
  auto github = source("github");
  CollectLog log;
  EXPECT_TRUE(run({}, log, {github}));
  EXPECT_EQ(github->calls(),
            (std::vector<CollectWindow>{{utc("2025-10-01 10:00:00"), utc("2025-10-03 14:00:00")}}));
  EXPECT_EQ(syncRow("github")->syncedUntil, "2025-10-03 14:00:00");
}

TEST_F(CollectionRunTest, AFailingSourceIsRecordedAndTheNextSourceStillRuns) {
  bool githubFails = true;
  auto github =
      std::make_shared<ScriptedSource>("github", [&githubFails](const CollectWindow& window, int) {
        if (githubFails) throw std::runtime_error("HTTP 502 from api.github.com: Bad gateway");
        return std::vector<CollectedEvent>{test::testEvent("github", "a", window.start)};
      });
  auto gitlab = source("gitlab");

  CollectLog first;
  EXPECT_FALSE(run({}, first, {github, gitlab}));
  EXPECT_EQ(first.lines(),
            (std::vector<CollectLog::Entry>{
                {Level::error, "[github] HTTP 502 from api.github.com: Bad gateway"},
                {Level::info, "[gitlab] 2 event(s) from 2025-10-02 00:00 to 2025-10-03 16:00"}}));
  // The first attempt started at the beginning of yesterday in Paris.
  auto failed = syncRow("github");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->syncedUntil, "2025-10-01 22:00:00");
  EXPECT_EQ(failed->lastRunAt, "2025-10-03 14:00:00");
  EXPECT_EQ(failed->lastError, "HTTP 502 from api.github.com: Bad gateway");
  const auto succeeded = syncRow("gitlab");
  ASSERT_TRUE(succeeded);
  EXPECT_EQ(succeeded->syncedUntil, "2025-10-03 14:00:00");
  EXPECT_EQ(succeeded->lastError, std::nullopt);
  EXPECT_EQ(eventCount(), 2);

  // Failing again keeps synced_until, so the missed time is covered later.
  fixClock("2025-10-03 15:00:00");
  CollectLog second;
  EXPECT_FALSE(run({}, second, {github}));
  failed = syncRow("github");
  EXPECT_EQ(failed->syncedUntil, "2025-10-01 22:00:00");
  EXPECT_EQ(failed->lastRunAt, "2025-10-03 15:00:00");

  // The recovery starts 24 hours before the kept synced_until.
  githubFails = false;
  fixClock("2025-10-03 16:00:00");
  CollectLog third;
  EXPECT_TRUE(run({}, third, {github}));
  EXPECT_EQ(github->calls().back(),
            (CollectWindow{utc("2025-09-30 22:00:00"), utc("2025-10-03 16:00:00")}));
  const auto recovered = syncRow("github");
  EXPECT_EQ(recovered->syncedUntil, "2025-10-03 16:00:00");
  EXPECT_EQ(recovered->lastError, std::nullopt);
}

TEST_F(CollectionRunTest, SlicesStoredBeforeAFailureStayStored) {
  auto github =
      std::make_shared<ScriptedSource>("github", [](const CollectWindow& window, int call) {
        if (call == 1) throw std::runtime_error("No answer from api.github.com after 30 s.");
        return std::vector<CollectedEvent>{test::testEvent("github", "kept", window.start),
                                           test::testEvent("github", "kept", window.start, "push")};
      });
  CollectLog log;
  CollectRequest request;
  request.from = "2025-09-01";
  request.to = "2025-09-20";
  EXPECT_FALSE(run(request, log, {github}));
  EXPECT_EQ(github->calls().size(), 2U);  // the third slice is not asked for
  EXPECT_EQ(log.text(), "[github] No answer from api.github.com after 30 s.");
  EXPECT_EQ(eventCount(), 2);
  EXPECT_FALSE(syncRow("github"));
}

TEST_F(CollectionRunTest, UnconfiguredSourcesAreSkippedAndTheFilterIsSilent) {
  auto github = source("github", 1, false);
  auto gitlab = source("gitlab", 1);
  auto jira = source("jira", 1);
  CollectLog log;
  CollectRequest request;
  request.sources = {"github", "gitlab"};
  EXPECT_TRUE(run(request, log, {github, gitlab, jira}));
  EXPECT_EQ(log.lines(),
            (std::vector<CollectLog::Entry>{
                {Level::warn, "[github] not configured, skipped"},
                {Level::info, "[gitlab] 1 event(s) from 2025-10-02 00:00 to 2025-10-03 16:00"}}));
  EXPECT_TRUE(github->calls().empty());
  EXPECT_TRUE(jira->calls().empty());
  EXPECT_FALSE(syncRow("github"));
  EXPECT_FALSE(syncRow("jira"));
  EXPECT_TRUE(syncRow("gitlab"));
}

TEST_F(CollectionRunTest, GitHubWarnsAboutRangesBeyondItsFeedAndStillCollects) {
  auto github = source("github", 1);
  auto gitlab = source("gitlab", 1);
  CollectLog log;
  CollectRequest old;
  old.from = "2025-06-01";
  old.to = "2025-06-02";
  EXPECT_TRUE(run(old, log, {github, gitlab}));
  EXPECT_EQ(log.lines(),
            (std::vector<CollectLog::Entry>{
                {Level::warn,
                 "[github] pushes, PRs, reviews and comments older than ~90 days are no longer "
                 "available from GitHub; only commits are returned"},
                {Level::info, "[github] 1 event(s) from 2025-06-01 00:00 to 2025-06-03 00:00"},
                {Level::info, "[gitlab] 1 event(s) from 2025-06-01 00:00 to 2025-06-03 00:00"}}));

  CollectLog recent;
  CollectRequest lastMonth;
  lastMonth.date = "2025-09-03";
  EXPECT_TRUE(run(lastMonth, recent, {github}));
  EXPECT_EQ(recent.lines().size(), 1U);
}

TEST_F(CollectionRunTest, NoticesOfACollectorBecomeWarningLines) {
  auto github = source("github", 0);
  const CollectorFactory scripted = test::scriptedCollectors({github});
  const RunContext context{settings,
                           db,
                           {},
                           [&](const store::Settings& s, store::Database& d,
                               std::shared_ptr<store::SecretStore> secrets, SourceNotice notice) {
                             notice("github",
                                    "GitHub asked to slow down: waiting 1 s, then "
                                    "going on");
                             return scripted(s, d, std::move(secrets), notice);
                           }};
  CollectLog log;
  CollectRequest request;
  request.date = "2025-10-01";
  EXPECT_TRUE(runCollection(context, request, log));
  EXPECT_EQ(log.lines().front(),
            (CollectLog::Entry{Level::warn,
                               "[github] GitHub asked to slow down: waiting 1 s, then going on"}));
}

TEST_F(CollectionRunTest, AStoppedRunEndsWithoutBlamingTheSource) {
  std::stop_source stop;
  auto github = std::make_shared<ScriptedSource>("github", [&stop](const CollectWindow&, int) {
    stop.request_stop();
    throw std::runtime_error("Request cancelled");
    return std::vector<CollectedEvent>{};
  });
  auto gitlab = source("gitlab");
  CollectLog log;
  EXPECT_FALSE(run({}, log, {github, gitlab}, stop.get_token()));
  EXPECT_EQ(log.lines(), (std::vector<CollectLog::Entry>{{Level::error, "Collection stopped."}}));
  EXPECT_FALSE(syncRow("github"));
  EXPECT_TRUE(gitlab->calls().empty());
}

TEST_F(CollectionRunTest, TheCollectorSetTakesGitHubFromTheSettings) {
  test::FakeGitHub github("octo");
  github.requireToken("tok");
  github.setCommits({{{"sha", "abc123"},
                      {"html_url", github.url() + "/acme/app/commit/abc123"},
                      {"commit",
                       {{"message", "Retry the upload\n\nPart of KOMB-7"},
                        {"author", {{"name", "Octo"}, {"date", "2025-10-03T09:00:00Z"}}}}},
                      {"repository", {{"full_name", "acme/app"}}}}});
  github.setEvents({{{"id", "901"},
                     {"type", "PullRequestEvent"},
                     {"repo", {{"name", "acme/app"}}},
                     {"created_at", "2025-10-03T10:00:00Z"},
                     {"payload",
                      {{"action", "opened"},
                       {"pull_request",
                        {{"number", 12},
                         {"title", "Retry uploads"},
                         {"html_url", github.url() + "/acme/app/pull/12"},
                         {"head", {{"ref", "feature/KOMB-7-retry"}}}}}}}}});
  github.enqueue(test::FakeGitHub::Endpoint::commitSearch, test::FakeGitHub::secondaryRateLimit());
  ::setenv("VETROLOG_GITHUB_API_URL", github.url().c_str(), 1);
  core::setTransport(shell::curlTransport());
  std::vector<std::int64_t> waits;
  core::setSleeper([&waits](std::int64_t ms, std::stop_token) { waits.push_back(ms); });
  settings.set("jira.project_keys", "KOMB");
  CollectRequest today;
  today.date = "today";

  // Without a token the collector is there but not configured.
  CollectLog skipped;
  EXPECT_TRUE(runCollection(RunContext{settings, db}, today, skipped));
  EXPECT_EQ(skipped.text(),
            "[github] not configured, skipped\n[gitlab] not configured, skipped\n"
            "[jira] not configured, skipped\n[teams] not configured, skipped");

  // The values are used trimmed.
  settings.set("github.username", " octo ");
  settings.set("github.token", "tok\n");
  CollectLog log;
  EXPECT_TRUE(runCollection(RunContext{settings, db}, today, log));
  EXPECT_EQ(log.lines(),
            (std::vector<CollectLog::Entry>{
                {Level::warn, "[github] GitHub asked to slow down: waiting 1 min, then going on"},
                {Level::info, "[github] 2 event(s) from 2025-10-03 00:00 to 2025-10-03 16:00"},
                {Level::warn, "[gitlab] not configured, skipped"},
                {Level::warn, "[jira] not configured, skipped"},
                {Level::warn, "[teams] not configured, skipped"}}));
  EXPECT_EQ(waits, (std::vector<std::int64_t>{60'000}));
  const auto rows = db.select("SELECT type, ref FROM events ORDER BY occurred_at");
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[0].text("type"), "commit");
  EXPECT_EQ(rows[0].text("ref"), "KOMB-7");
  EXPECT_EQ(rows[1].text("type"), "pr_opened");

  core::setSleeper({});
  core::setTransport({});
  ::unsetenv("VETROLOG_GITHUB_API_URL");
}

TEST_F(CollectionRunTest, AFailingJiraStopsNeitherGitLabNorItsOwnNextWindow) {
  test::FakeGitLab gitlab;
  gitlab.requireToken("glpat-1");
  gitlab.setProject(
      42, {{"web_url", "https://gitlab.example/acme/app"}, {"path_with_namespace", "acme/app"}});
  gitlab.setEvents({{{"id", 501},
                     {"project_id", 42},
                     {"author_id", 7},
                     {"created_at", "2025-10-03T09:00:00.000Z"},
                     {"action_name", "pushed to"},
                     {"push_data", {{"ref", "feature/KOMB-7-retry"}, {"commit_count", 2}}}}});
  test::FakeJira jira;
  jira.requireCredentials("mona@example.com", "jira-token");
  jira.setTimeZone(core::Zone("Europe/Paris"));
  jira.setIssues({test::FakeJira::issue(
      "KOMB-7", "Retry uploads", "2025-10-03T12:00:00.000+0200",
      {{{"id", "88"},
        {"created", "2025-10-03T12:00:00.000+0200"},
        {"author", {{"accountId", jira.accountId()}}},
        {"items", {{{"field", "status"}, {"fromString", "To Do"}, {"toString", "Done"}}}}}})});
  jira.enqueue(test::FakeJira::kSearch,
               test::FakeAnswer(500, R"({"errorMessages":["Internal error"]})"), 2);
  settings.set("gitlab.url", gitlab.url() + "/");
  settings.set("gitlab.token", " glpat-1 ");
  settings.set("jira.url", jira.url());
  settings.set("jira.email", "mona@example.com");
  settings.set("jira.token", "jira-token");
  settings.set("jira.project_keys", "KOMB");
  core::setTransport(shell::curlTransport());
  core::setSleeper([](std::int64_t, std::stop_token) {});

  CollectLog failed;
  EXPECT_FALSE(runCollection(RunContext{settings, db}, {}, failed));
  using ::testing::Contains;
  EXPECT_THAT(failed.lines(),
              Contains(CollectLog::Entry{
                  Level::info, "[gitlab] 1 event(s) from 2025-10-02 00:00 to 2025-10-03 16:00"}));
  EXPECT_THAT(failed.lines(), Contains(CollectLog::Entry{
                                  Level::error, "[jira] HTTP 500 from " + jira.host() +
                                                    R"(: {"errorMessages":["Internal error"]})"}));
  const auto stored = db.select("SELECT source, type, ref FROM events ORDER BY id");
  ASSERT_EQ(stored.size(), 1U);
  EXPECT_EQ(stored[0].text("source"), "gitlab");
  EXPECT_EQ(stored[0].text("ref"), "KOMB-7");
  EXPECT_EQ(syncRow("gitlab")->syncedUntil, "2025-10-03 14:00:00");
  EXPECT_EQ(syncRow("jira")->syncedUntil, "2025-10-01 22:00:00");
  EXPECT_TRUE(syncRow("jira")->lastError);

  // The next run asks Jira for the missed window again and records the success.
  fixClock("2025-10-03 15:00:00");
  CollectLog next;
  EXPECT_TRUE(runCollection(RunContext{settings, db}, {}, next)) << next.text();
  EXPECT_THAT(next.lines(),
              Contains(CollectLog::Entry{
                  Level::info, "[jira] 1 event(s) from 2025-10-01 00:00 to 2025-10-03 17:00"}));
  // The collector's searches; the open tickets are searched for after the sources.
  std::vector<test::RecordedRequest> searches;
  for (const test::RecordedRequest& search : jira.requests(test::FakeJira::kSearch)) {
    if (core::Json::parse(search.body).value("jql", "").starts_with("updated >=")) {
      searches.push_back(search);
    }
  }
  ASSERT_EQ(searches.size(), 3U);
  const std::string jql = core::Json::parse(searches[2].body)["jql"];
  EXPECT_TRUE(jql.starts_with(R"(updated >= "2025/10/01 00:00" AND updated <= "2025/10/03 17:00")"))
      << jql;
  EXPECT_EQ(db.select("SELECT COUNT(*) AS n FROM events WHERE source = 'jira' AND type = "
                      "'transition'")[0]
                .integer("n"),
            1);
  EXPECT_FALSE(syncRow("jira")->lastError);
  EXPECT_EQ(syncRow("jira")->syncedUntil, "2025-10-03 15:00:00");
  core::setSleeper({});
  core::setTransport({});
}

// The real GitHub collector against a local service, as start-up wires it.
struct GitHubRunTest : CollectionRunTest {
  void SetUp() override {
    CollectionRunTest::SetUp();
    core::setTransport(shell::curlTransport());
    core::setSleeper([](std::int64_t, std::stop_token) {});
    settings.set("github.username", "octo");
    settings.set("github.token", "s3cret-t0ken");
  }
  void TearDown() override {
    core::setSleeper({});
    core::setTransport({});
    ::unsetenv("VETROLOG_GITHUB_API_URL");
    CollectionRunTest::TearDown();
  }
  void serveGitHubAt(const std::string& url) {
    ::setenv("VETROLOG_GITHUB_API_URL", url.c_str(), 1);
  }
  std::vector<std::string> storedIds() {
    std::vector<std::string> ids;
    for (const auto& row : db.select("SELECT external_id FROM events ORDER BY occurred_at"))
      ids.push_back(row.text("external_id"));
    return ids;
  }
};

TEST_F(GitHubRunTest, AnIncrementalRunSearchesCommitsTwoWeeksBackAndTheFeedInItsWindow) {
  test::FakeGitHub github("octo");
  serveGitHubAt(github.url());
  const auto commit = [](const std::string& sha, const std::string& date) {
    return test::FakeGitHub::Json{{"sha", sha},
                                  {"commit", {{"message", "Work"}, {"author", {{"date", date}}}}}};
  };
  // Written eleven and twenty-three days before the last sync, merged since.
  github.setCommits(
      {commit("merged-late", "2025-09-22T09:00:00Z"), commit("too-old", "2025-09-10T09:00:00Z")});
  const auto push = [](const std::string& id, const std::string& createdAt) {
    return test::FakeGitHub::Json{{"id", id},
                                  {"type", "PushEvent"},
                                  {"repo", {{"name", "acme/app"}}},
                                  {"created_at", createdAt},
                                  {"payload", {{"ref", "refs/heads/main"}}}};
  };
  github.setEvents(
      {push("new-push", "2025-10-03T10:00:00Z"), push("old-push", "2025-09-30T10:00:00Z")});
  recordSyncState(db, "github", utc("2025-10-03 12:00:00"));

  CollectLog log;
  EXPECT_TRUE(runCollection(RunContext{settings, db}, {}, log)) << log.text();
  EXPECT_EQ(github.requests(test::FakeGitHub::Endpoint::commitSearch).at(0).param("q"),
            "author:octo author-date:2025-09-18T12:00:00Z..2025-10-03T14:00:00Z");
  EXPECT_EQ(storedIds(), (std::vector<std::string>{"merged-late", "new-push"}));
  // The log and the sync state keep the run's own window.
  EXPECT_EQ(log.lines().at(0),
            (CollectLog::Entry{Level::info,
                               "[github] 2 event(s) from 2025-10-02 14:00 to 2025-10-03 16:00"}));

  // A requested day searches that day alone.
  CollectRequest today;
  today.date = "today";
  EXPECT_TRUE(runCollection(RunContext{settings, db}, today, log));
  EXPECT_EQ(github.requests(test::FakeGitHub::Endpoint::commitSearch).back().param("q"),
            "author:octo author-date:2025-10-02T22:00:00Z..2025-10-03T14:00:00Z");
}

TEST_F(GitHubRunTest, AnEchoedTokenReachesNeitherTheLogNorTheSyncState) {
  test::FakeHttpServer server;
  server.handle("GET", "/search/commits", test::echoingHandler(401));
  serveGitHubAt(server.url());
  CollectLog log;
  EXPECT_FALSE(runCollection(RunContext{settings, db}, {}, log));
  const std::optional<std::string> stored = syncRow("github")->lastError;
  ASSERT_TRUE(stored);
  EXPECT_THAT(*stored, ::testing::StartsWith("HTTP 401 from " + server.host()));
  EXPECT_THAT(*stored, ::testing::HasSubstr("Authorization: …"));
  EXPECT_THAT(*stored, Not(::testing::HasSubstr("s3cret-t0ken")));
  EXPECT_THAT(log.text(), Not(::testing::HasSubstr("s3cret-t0ken")));
}

TEST(WindowSlices, CoverTheWindowInDaysOfTwentyFourHours) {
  const Instant start = utc("2025-03-29 23:00:00");
  EXPECT_TRUE(windowSlices(start, start, 7).empty());
  EXPECT_TRUE(windowSlices(start, start - hours(1), 7).empty());
  EXPECT_EQ(windowSlices(start, start + hours(50), 1000),
            (std::vector<CollectWindow>{{start, start + hours(50)}}));
  EXPECT_EQ(windowSlices(start, start + hours(48), 1),
            (std::vector<CollectWindow>{{start, start + hours(24)},
                                        {start + hours(24), start + hours(48)}}));
}

TEST(ValidateCollectDays, GivesTheFormsMessagesInOrder) {
  struct Case {
    std::string now;
    std::string dayStart;
    std::string day;
    std::optional<std::string> end;
    std::vector<std::string> messages;
  };
  const std::string now = "2025-10-03 14:00:00";
  const std::vector<Case> cases{
      {now, "00:00", "2025-10-03", std::nullopt, {}},
      {now, "00:00", "2025-10-01", "", {}},
      {now, "00:00", "2025-10-01", "2025-10-03", {}},
      {now, "00:00", "2025-10-04", std::nullopt, {"The day cannot be in the future."}},
      {now, "00:00", "", std::nullopt, {"Pick a valid day."}},
      {now, "00:00", "2025-02-30", std::nullopt, {"Pick a valid day."}},
      {now, "00:00", "today", std::nullopt, {"Pick a valid day."}},
      {now,
       "00:00",
       "2025-10-02",
       "2025-10-01",
       {"The end day must be on or after the start day."}},
      {now, "00:00", "2025-10-01", "2025-10-05", {"The end day cannot be in the future."}},
      {now, "00:00", "2025-10-01", "10/05/2025", {"Pick a valid end day."}},
      {now, "00:00", "x", "y", {"Pick a valid day.", "Pick a valid end day."}},
      {now,
       "00:00",
       "2025-10-05",
       "2025-10-06",
       {"The day cannot be in the future.", "The end day cannot be in the future."}},
      // 03:00 in Paris with days beginning at 04:00: today is still 2 October.
      {"2025-10-03 01:00:00",
       "04:00",
       "2025-10-03",
       std::nullopt,
       {"The day cannot be in the future."}},
      {"2025-10-03 01:00:00", "04:00", "2025-10-02", std::nullopt, {}},
      // A year typed with one key too few or too many.
      {now, "00:00", "0025-10-03", std::nullopt, {"The day cannot be before 2000-01-01."}},
      {now,
       "00:00",
       "0018-10-01",
       "0025-10-03",
       {"The day cannot be before 2000-01-01.", "The end day cannot be before 2000-01-01."}},
      {now, "00:00", "1999-12-31", std::nullopt, {"The day cannot be before 2000-01-01."}},
      {now, "00:00", "2000-01-01", std::nullopt, {}},
      // At most 366 days, counted with both ends.
      {now, "00:00", "2024-10-03", "2025-10-03", {}},
      {now,
       "00:00",
       "2024-10-02",
       "2025-10-03",
       {"A range can cover at most 366 days; for a longer period use Backfill history in the "
        "settings."}},
      {now,
       "00:00",
       "2000-01-01",
       "2025-10-03",
       {"A range can cover at most 366 days; for a longer period use Backfill history in the "
        "settings."}},
  };
  for (const Case& c : cases) {
    fixClock(c.now);
    const auto end = c.end ? std::optional<std::string_view>(*c.end) : std::nullopt;
    EXPECT_EQ(validateCollectDays(c.day, end, "Europe/Paris", c.dayStart), c.messages)
        << c.day << " " << c.end.value_or("(none)");
  }
  core::setClock({});
}

TEST(CollectRequestFor, IsOneDayUnlessARealRangeIsGiven) {
  const auto date = [](std::string day) { return CollectRequest{std::move(day), {}, {}, {}}; };
  EXPECT_EQ(collectRequestFor("2025-10-03", std::nullopt), date("2025-10-03"));
  EXPECT_EQ(collectRequestFor("2025-10-03", ""), date("2025-10-03"));
  EXPECT_EQ(collectRequestFor("2025-10-03", "2025-10-03"), date("2025-10-03"));
  EXPECT_EQ(collectRequestFor("2025-10-01", "2025-10-03"),
            (CollectRequest{std::nullopt, "2025-10-01", "2025-10-03", {}}));
}

}  // namespace
}  // namespace vetrolog::collect
