/*
 * Runs the GitHub collector and its HTTP client against a fake GitHub server over real HTTP, with
 * the clock pinned to one instant and waits written down instead of slept. The fixture installs
 * the server address, transport, clock and sleeper before a test builds its collector, and takes
 * them out again afterwards. A typical test loads the fake with commits or feed records, or queues
 * special answers that are served first, collects a time window, and then checks the events, the
 * requests the fake counted, the recorded waits and the notices. The tests at the end need no
 * fixture: they check the fake's own rules, the configured state, the wording of waits and the
 * reading of rate limit headers.
 */
#include "collect/github/github_collector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "collect/event_store.h"
#include "collect/github/github_client.h"
#include "collect/service_addresses.h"
#include "core/clock.h"
#include "core/http_client.h"
#include "core/sleep.h"
#include "core/time.h"
#include "shell/curl_transport.h"
#include "store/database.h"
#include "store/migrations.h"
#include "support/failure.h"
#include "support/fake_github.h"
#include "support/hostile_answers.h"
#include "support/temp_dir.h"

namespace vetrolog::collect {
namespace {

using core::Instant;
using core::Json;
using test::FakeAnswer;
using test::FakeGitHub;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using namespace std::chrono_literals;

using Endpoint = FakeGitHub::Endpoint;

// Expected dates in the tests are worked out by hand from this instant, such as 2025-05-29 00:00
// for 300 hours earlier. Changing it means recalculating them.
constexpr const char* kNow = "2025-06-10T12:00:00Z";
constexpr const char* kWebUrl = "https://web.example/";

Instant at(const char* text) {
  return core::parseServiceTime(text);
}

// A time `hours` before the fixed now, as GitHub writes it.
std::string hoursAgo(int hours) {
  // The Z is quoted in the pattern, so it is literal text and not a converted zone: the result is
  // right because the formatted fields are already UTC. For 3 hours this gives
  // 2025-06-10T09:00:00Z.
  return (at(kNow) - std::chrono::hours(hours)).format("yyyy-MM-dd'T'HH:mm:ss'Z'");
}

// The default message holds no ticket key, so a commit made with it has no ref. The link is built
// from the sha, which keeps it distinct per commit.
Json commitItem(const std::string& sha, const std::string& date,
                const std::string& message = "Fix the build") {
  return {{"sha", sha},
          {"html_url", "https://web.example/acme/app/commit/" + sha},
          {"commit", {{"message", message}, {"author", {{"name", "Octo"}, {"date", date}}}}},
          {"repository", {{"full_name", "acme/app"}}}};
}

// The commits differ by sha but share one date, so no narrowing of a time window can separate
// them. The search cap test below depends on that.
std::vector<Json> commitItems(int count, const std::string& date) {
  std::vector<Json> items;
  for (int i = 0; i < count; ++i) items.push_back(commitItem("sha" + std::to_string(i), date));
  return items;
}

// The default time is evaluated at each call and lies one hour before now, inside the window that
// collectLastDay() asks for.
Json feedRecord(const std::string& id, const std::string& type, Json payload,
                const std::string& createdAt = hoursAgo(1)) {
  return {{"id", id},
          {"type", type},
          {"actor", {{"login", "octo"}}},
          {"repo", {{"name", "acme/app"}}},
          {"payload", std::move(payload)},
          {"created_at", createdAt}};
}

// Pushes one per hour, the newest an hour before now.
std::vector<Json> hourlyPushes(int count) {
  std::vector<Json> records;
  // Counting from 1 ties the id to the age: record 1000 + i is i hours old, so 1003 was pushed
  // three hours ago. The list runs from newest to oldest, and window tests can count hours to know
  // how many events to expect.
  for (int i = 1; i <= count; ++i)
    records.push_back(feedRecord(std::to_string(1000 + i), "PushEvent",
                                 {{"ref", "refs/heads/main"}, {"size", 1}}, hoursAgo(i)));
  return records;
}

using test::failureOf;

// Real HTTP to the fake GitHub through the curl transport, at a fixed now;
// waits are recorded instead of slept.
class GitHubCollectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // setenv needs a null-terminated string, hence the std::string copy, which lives until the end
    // of the statement. The last argument 1 overwrites an earlier value, and tests with their own
    // fake rely on the same when they point the variable elsewhere.
    setenv(std::string(kGitHubApiUrlVariable).c_str(), github.url().c_str(), 1);
    setenv(std::string(kGitHubWebUrlVariable).c_str(), kWebUrl, 1);
    core::setTransport(shell::curlTransport());
    // The clock does not move during a test, not even after a recorded wait, so rate limit
    // arithmetic and the reach of the feed come out the same on every run.
    core::setClock([] { return at(kNow).toSystemTime(); });
    // Returns at once, so waits that add up to 15 minutes cost nothing. The lambda holds the
    // fixture, which is why TearDown has to replace it before the fixture is gone.
    core::setSleeper([this](std::int64_t ms, std::stop_token) {
      std::scoped_lock lock(mutex_);
      sleeps_.push_back(ms);
    });
  }
  void TearDown() override {
    // These hooks and variables belong to the whole process. Left in place, the sleeper would
    // point into a destroyed fixture and the addresses at a server that no longer runs.
    core::setSleeper({});
    core::setClock({});
    core::setTransport({});
    unsetenv(std::string(kGitHubApiUrlVariable).c_str());
    unsetenv(std::string(kGitHubWebUrlVariable).c_str());
  }

  // Call this after the server address is set. The notice callback captures the fixture, so the
  // collector must not outlive the test. Passing a callback matters for behaviour too: a client
  // without one does not wait on rate limits, as a later test shows.
  GitHubCollector collector() {
    return GitHubCollector({"tok", "octo"}, TicketRefFinder("KOMB, DEVOPS"),
                           [this](std::string_view text) {
                             std::scoped_lock lock(mutex_);
                             notices_.emplace_back(text);
                           });
  }

  // Gathers the streamed events into a list in the order they arrive. If the collection throws,
  // the exception passes through and the events received so far are lost with the local vector.
  static std::vector<CollectedEvent> collect(GitHubCollector& collector, const Instant& from,
                                             const Instant& to, std::stop_token stop = {}) {
    std::vector<CollectedEvent> events;
    collector.collect(
        from, to, [&](CollectedEvent event) { events.push_back(std::move(event)); }, stop);
    return events;
  }

  // The last day before now, where the test data lies.
  std::vector<CollectedEvent> collectLastDay() {
    // Builds a new collector at each call, so two calls in one test do not share feed pages. Tests
    // about the shared feed keep their own collector and use collect() instead.
    GitHubCollector github = collector();
    return collect(github, at(kNow) - 24h, at(kNow));
  }

  // Returns a copy made under the lock, so the caller can compare it without holding the mutex.
  std::vector<std::int64_t> sleeps() const {
    std::scoped_lock lock(mutex_);
    return sleeps_;
  }
  std::vector<std::string> notices() const {
    std::scoped_lock lock(mutex_);
    return notices_;
  }

  // A member with an initializer, so the server exists before SetUp asks for its url. Its user
  // name matches the one in the credentials that collector() passes.
  FakeGitHub github{"octo"};

 private:
  // Guards the two lists below, which the sleeper and notice callbacks fill. It is mutable so that
  // the const getters can lock it.
  mutable std::mutex mutex_;
  std::vector<std::int64_t> sleeps_;
  std::vector<std::string> notices_;
};

// The window is given at +02:00 and must reach the query in UTC: midnight becomes 22:00 on the day
// before, and 13:30 becomes 11:30. The single commit, at 09:00 UTC, lies inside it and makes a
// short page, so one request is enough.
TEST_F(GitHubCollectorTest, SearchesTheWindowInUtcWithTheGitHubHeaders) {
  github.setCommits({commitItem("abc", hoursAgo(3))});
  GitHubCollector gh = collector();
  const auto events = collect(gh, core::parseServiceTime("2025-06-10T00:00:00+02:00"),
                              core::parseServiceTime("2025-06-10T13:30:00+02:00"));
  ASSERT_EQ(events.size(), 1U);

  const auto requests = github.requests(Endpoint::commitSearch);
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].param("q"),
            "author:octo author-date:2025-06-09T22:00:00Z..2025-06-10T11:30:00Z");
  EXPECT_EQ(requests[0].param("per_page"), "100");
  EXPECT_EQ(requests[0].param("page"), "1");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(requests[0].header("Accept"), "application/vnd.github+json");
  EXPECT_EQ(requests[0].header("X-GitHub-Api-Version"), "2022-11-28");
}

TEST_F(GitHubCollectorTest, SearchPagesUntilAShortPageAndAtMostTen) {
  struct Case {
    int commits;
    int requests;
    std::size_t events;
  };
  // A page holds 100 commits, and a page with fewer ends the search. So 99 commits take one
  // request, while exactly 100 take a second one that comes back empty. 250 end on a third page of
  // 50. With 1000 the tenth page is still full, yet no eleventh is asked for.
  for (const Case& c :
       {Case{99, 1, 99}, Case{100, 2, 100}, Case{250, 3, 250}, Case{1000, 10, 1000}}) {
    FakeGitHub fake("octo");
    // The variable has to point at this round's server before collector() runs. Each round has its
    // own fake, so request counts start from zero.
    setenv(std::string(kGitHubApiUrlVariable).c_str(), fake.url().c_str(), 1);
    fake.setCommits(commitItems(c.commits, hoursAgo(24 * 150)));
    GitHubCollector gh = collector();
    // Older than the feed reaches, so only the search is asked.
    EXPECT_EQ(collect(gh, at(kNow) - 24h * 200, at(kNow) - 24h * 100).size(), c.events)
        << c.commits;
    const auto requests = fake.requests(Endpoint::commitSearch);
    EXPECT_EQ(static_cast<int>(requests.size()), c.requests) << c.commits;
    EXPECT_EQ(requests.back().param("page"), std::to_string(c.requests)) << c.commits;
    EXPECT_EQ(fake.requestCount(Endpoint::events), 0) << c.commits;
  }
}

// The consumer throws at the fifth event of a full page of 100. Had the collector gathered
// everything first, a second search page and the feed would have been requested already; one
// search and no feed request prove that events are handed on before the next request is made. The
// consumer's own exception comes out unchanged.
TEST_F(GitHubCollectorTest, RequestsAreMadeAsEventsAreConsumed) {
  github.setCommits(commitItems(100, hoursAgo(2)));
  github.setEvents(hourlyPushes(3));
  GitHubCollector gh = collector();
  int seen = 0;
  EXPECT_EQ(failureOf([&] {
              gh.collect(at(kNow) - 24h, at(kNow),
                         [&](const CollectedEvent&) {
                           if (++seen == 5) throw std::runtime_error("consumer gave up");
                         },
                         {});
            }),
            "consumer gave up");
  EXPECT_EQ(github.requestCount(Endpoint::commitSearch), 1);
  EXPECT_EQ(github.requestCount(Endpoint::events), 0);
}

TEST_F(GitHubCollectorTest, MapsACommit) {
  // The title is the first line of the message alone, while the ticket key is found in the last
  // line and put in upper case. The author date 09:15:30 at +02:00 is stored as 07:15:30 UTC.
  Json item = commitItem("f00d", "2025-06-10T09:15:30+02:00",
                         "Speed up the import\n\nThe cache was cold.\nRefs komb-42");
  // Has neither link nor repository, which must give empty fields rather than a failure. Its first
  // line ends in a carriage return and a line feed, and neither may stay in the title. It is newer
  // than the other commit yet is expected second, so events follow the order of the answer, not
  // their time.
  Json bare = {
      {"sha", "beef"},
      {"commit", {{"message", "One line\r\nsecond"}, {"author", {{"date", hoursAgo(2)}}}}}};
  github.setCommits({item, bare});
  const auto events = collectLastDay();
  ASSERT_EQ(events.size(), 2U);

  const CollectedEvent& commit = events[0];
  EXPECT_EQ(commit.source, "github");
  EXPECT_EQ(commit.externalId, "f00d");
  EXPECT_EQ(commit.type, "commit");
  EXPECT_EQ(commit.occurredAt, at("2025-06-10T07:15:30Z"));
  EXPECT_EQ(commit.title, "Speed up the import");
  EXPECT_EQ(commit.project, "acme/app");
  EXPECT_EQ(commit.ref, "KOMB-42");
  EXPECT_EQ(commit.url, "https://web.example/acme/app/commit/f00d");
  EXPECT_EQ(commit.detail, std::nullopt);
  EXPECT_EQ(commit.endedAt, std::nullopt);
  EXPECT_EQ(commit.raw.json(), item);

  EXPECT_EQ(events[1].title, "One line");
  EXPECT_EQ(events[1].project, std::nullopt);
  EXPECT_EQ(events[1].url, std::nullopt);
  EXPECT_EQ(events[1].ref, std::nullopt);
}

TEST_F(GitHubCollectorTest, MapsFeedRecords) {
  // The ticket key stands in the branch name and not in the title, so a KOMB-3 in the results
  // shows that the head branch is searched.
  const Json pr = {{"number", 7},
                   {"title", "Add login"},
                   {"html_url", "https://web.example/acme/app/pull/7"},
                   {"head", {{"ref", "feature/komb-3-login"}}}};
  // A merge and a plain close both arrive with the action "closed"; the merged flag decides
  // between pr_merged and pr_closed.
  const auto prWith = [&](const std::string& action, bool merged = false) {
    Json p = pr;
    p["merged"] = merged;
    return Json{{"action", action}, {"pull_request", p}};
  };
  // Contains no key in title or branch, so a ref on a record built from it must come from
  // elsewhere, such as the text of a comment.
  const Json plainPr = {{"number", 8},
                        {"title", "Tidy up"},
                        {"html_url", "https://web.example/acme/app/pull/8"},
                        {"head", {{"ref", "tidy"}}}};
  // The body names KOMB-5, but the issue events below expect no ref: the body of an issue is not
  // searched. The body of a comment is, as the issue comment case shows.
  const Json issue = {{"number", 12},
                      {"title", "Crash on start"},
                      {"body", "Seen with KOMB-5"},
                      {"html_url", "https://web.example/acme/app/issues/12"}};
  // The blanks come right after the 118 letters. The expected detail ends in the letters followed
  // by three dots, so a shortened text loses the blanks at its cut end.
  const std::string longBody = std::string(118, 'x') + "  and the rest";

  // The members after the record have defaults, so a case that expects no event can stop after its
  // empty type.
  struct Case {
    std::string name;
    Json record;
    // None: the record gives no event.
    std::optional<std::string> type;
    std::string title{};
    std::optional<std::string> url{};
    std::optional<std::string> detail{};
    std::optional<std::string> ref{};
  };
  // Missing links are treated differently by kind. A review without its own link falls back to the
  // pull request, but a comment without one gets no url, even when its pull request or issue has a
  // link. A comment without a body has an empty detail, while a review without a state has none.
  // In branch links a slash stays as it is and # becomes %23, since it would otherwise start a
  // fragment.
  const std::vector<Case> cases = {
      {"push to main", feedRecord("1", "PushEvent", {{"ref", "refs/heads/main"}}), "push",
       "Pushed to main", "https://web.example/acme/app/tree/main", std::nullopt, std::nullopt},
      {"push to a ticket branch",
       feedRecord("2", "PushEvent", {{"ref", "refs/heads/feature/devops-7-ci#2"}}), "push",
       "Pushed to feature/devops-7-ci#2",
       "https://web.example/acme/app/tree/feature/devops-7-ci%232", std::nullopt, "DEVOPS-7"},
      {"pr opened", feedRecord("3", "PullRequestEvent", prWith("opened")), "pr_opened",
       "#7 Add login", "https://web.example/acme/app/pull/7", std::nullopt, "KOMB-3"},
      {"pr merged", feedRecord("4", "PullRequestEvent", prWith("closed", true)), "pr_merged",
       "#7 Add login", "https://web.example/acme/app/pull/7", std::nullopt, "KOMB-3"},
      {"pr closed", feedRecord("5", "PullRequestEvent", prWith("closed")), "pr_closed",
       "#7 Add login", "https://web.example/acme/app/pull/7", std::nullopt, "KOMB-3"},
      {"pr reopened", feedRecord("6", "PullRequestEvent", prWith("reopened")), "pr_reopened",
       "#7 Add login", "https://web.example/acme/app/pull/7", std::nullopt, "KOMB-3"},
      {"pr ready", feedRecord("7", "PullRequestEvent", prWith("ready_for_review")),
       "pr_ready_for_review", "#7 Add login", "https://web.example/acme/app/pull/7", std::nullopt,
       "KOMB-3"},
      {"pr edited", feedRecord("8", "PullRequestEvent", prWith("edited")), std::nullopt},
      {"pr labeled", feedRecord("9", "PullRequestEvent", prWith("labeled")), std::nullopt},
      {"review",
       feedRecord(
           "10", "PullRequestReviewEvent",
           {{"action", "created"},
            {"review",
             {{"state", "approved"}, {"html_url", "https://web.example/acme/app/pull/7#review-1"}}},
            {"pull_request", pr}}),
       "review", "#7 Add login", "https://web.example/acme/app/pull/7#review-1", "approved",
       "KOMB-3"},
      {"review without its own link",
       feedRecord("11", "PullRequestReviewEvent",
                  {{"review", Json::object()}, {"pull_request", plainPr}}),
       "review", "#8 Tidy up", "https://web.example/acme/app/pull/8", std::nullopt, std::nullopt},
      {"diff comment with the key in its body",
       feedRecord("12", "PullRequestReviewCommentEvent",
                  {{"comment",
                    {{"body", "Needs DEVOPS-9 first"},
                     {"html_url", "https://web.example/acme/app/pull/8#c1"}}},
                   {"pull_request", plainPr}}),
       "comment", "#8 Tidy up", "https://web.example/acme/app/pull/8#c1", "Needs DEVOPS-9 first",
       "DEVOPS-9"},
      {"long diff comment",
       feedRecord("13", "PullRequestReviewCommentEvent",
                  {{"comment", {{"body", longBody}}}, {"pull_request", pr}}),
       "comment", "#7 Add login", std::nullopt, std::string(118, 'x') + "...", "KOMB-3"},
      {"issue comment with the key in its body",
       feedRecord("14", "IssueCommentEvent",
                  {{"issue", {{"number", 12}, {"title", "Crash on start"}}},
                   {"comment",
                    {{"body", "Same as komb-77"},
                     {"html_url", "https://web.example/acme/app/issues/12#c2"}}}}),
       "comment", "#12 Crash on start", "https://web.example/acme/app/issues/12#c2",
       "Same as komb-77", "KOMB-77"},
      {"issue comment without a body",
       feedRecord("15", "IssueCommentEvent", {{"issue", issue}, {"comment", Json::object()}}),
       "comment", "#12 Crash on start", std::nullopt, "", std::nullopt},
      {"issue opened", feedRecord("16", "IssuesEvent", {{"action", "opened"}, {"issue", issue}}),
       "issue_opened", "#12 Crash on start", "https://web.example/acme/app/issues/12", std::nullopt,
       std::nullopt},
      {"issue closed", feedRecord("17", "IssuesEvent", {{"action", "closed"}, {"issue", issue}}),
       "issue_closed", "#12 Crash on start", "https://web.example/acme/app/issues/12", std::nullopt,
       std::nullopt},
      {"issue reopened",
       feedRecord("18", "IssuesEvent", {{"action", "reopened"}, {"issue", issue}}),
       "issue_reopened", "#12 Crash on start", "https://web.example/acme/app/issues/12",
       std::nullopt, std::nullopt},
      {"issue labeled", feedRecord("19", "IssuesEvent", {{"action", "labeled"}, {"issue", issue}}),
       std::nullopt},
      {"star", feedRecord("20", "WatchEvent", {{"action", "started"}}), std::nullopt},
      {"fork", feedRecord("21", "ForkEvent", Json::object()), std::nullopt},
  };

  std::vector<Json> records;
  for (const Case& c : cases) records.push_back(c.record);
  // All records fit in one feed page and share one time, so the order of the events is the order
  // of this table.
  github.setEvents(records);
  const auto events = collectLastDay();

  // Advances only for cases that expect an event, which pairs table and results by position. An
  // unwanted event in the middle shifts the pairs and shows up as an id mismatch; one at the end
  // is caught by the final count.
  std::size_t next = 0;
  for (const Case& c : cases) {
    if (!c.type) continue;
    // An assertion that ends the test, because the next line would otherwise read past the end of
    // the list.
    ASSERT_LT(next, events.size()) << c.name;
    const CollectedEvent& event = events[next++];
    EXPECT_EQ(event.externalId, c.record["id"]) << c.name;
    EXPECT_EQ(event.source, "github") << c.name;
    EXPECT_EQ(event.type, *c.type) << c.name;
    EXPECT_EQ(event.title, c.title) << c.name;
    EXPECT_EQ(event.url, c.url) << c.name;
    EXPECT_EQ(event.detail, c.detail) << c.name;
    EXPECT_EQ(event.ref, c.ref) << c.name;
    EXPECT_EQ(event.project, "acme/app") << c.name;
    EXPECT_EQ(event.occurredAt, at(kNow) - 1h) << c.name;
    EXPECT_EQ(event.endedAt, std::nullopt) << c.name;
    EXPECT_EQ(event.raw.json(), c.record) << c.name;
  }
  EXPECT_EQ(next, events.size()) << "records that should give nothing gave an event";
}

// Both answers are written by hand and queued as text, because building them from Json would
// already lose the details under test. The records are cut out of answers with blanks and line
// breaks around them, and the stored text must match the record alone, without that padding.
TEST_F(GitHubCollectorTest, StoresEachRecordExactlyAsGitHubSentIt) {
  // What writing the parsed record out again would change: the order and
  // spacing of its keys, escapes, and a number too long for a double.
  const std::string commit = R"({
      "url": "https:\/\/api.example\/repos\/acme\/app\/commits\/f00d",
      "sha": "f00d",
      "html_url": "https://web.example/acme/app/commit/f00d",
      "commit": {"message": "Caf\u00e9 [KOMB-7]", "author": {"date": ")" +
                             hoursAgo(2) + R"("}},
      "repository": {"full_name": "acme/app", "id": 12345678901234567890123}
    })";
  const std::string push = R"({"id": "7001", "type": "PushEvent",
    "repo": {"name": "acme/app"},
    "payload": {"size": 3, "ref": "refs/heads/caf\u00e9", "head": "abc"},
    "created_at": ")" + hoursAgo(1) +
                           R"("})";
  github.enqueue(Endpoint::commitSearch,
                 FakeAnswer(200, R"({"total_count": 1, "incomplete_results": false,
  "items": [
    )" + commit + "\n  ]\n}"));
  github.enqueue(Endpoint::events, FakeAnswer(200, "[\n  " + push + "\n]\n"));

  // Declared before the database, so it is destroyed after it and the database object is gone
  // first.
  test::TempDir dir;
  store::Database db = store::Database::open(dir.path() / "vetrolog.db");
  store::runMigrations(db);
  GitHubCollector gh = collector();
  // Migrations have to run before this, since it writes to the events table. The count covers one
  // commit and one push.
  ASSERT_EQ(collectAndStore(db, gh, at(kNow) - 24h, at(kNow)), 2U);

  // Sorting by type puts "commit" before "push" whatever order they were written in.
  const auto rows = db.select("SELECT type, raw FROM events ORDER BY type");
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[0].text("type"), "commit");
  EXPECT_EQ(rows[0].text("raw"), commit);
  EXPECT_EQ(rows[1].text("type"), "push");
  EXPECT_EQ(rows[1].text("raw"), push);
  // What the day page reads from a stored push.
  const auto stored = eventsBetween(db, at(kNow) - 24h, at(kNow));
  ASSERT_EQ(stored.size(), 2U);
  EXPECT_EQ(pushBranch(stored[1]), "caf\u00e9");
  EXPECT_EQ(pushCommitCount(stored[1]), 3);
}

// A push without a ref still gives an event, with nothing after "Pushed to ", and without a
// repository it has no project or link. An id sent as a number becomes its decimal text; this one
// is too large for 32 bits. A tag ref does not start with refs/heads/, so it stays whole in the
// title.
TEST_F(GitHubCollectorTest, FeedRecordsWithoutRepositoryOrWithNumericIds) {
  Json push = feedRecord("1", "PushEvent", Json::object());
  push.erase("repo");
  Json numbered = feedRecord("x", "PushEvent", {{"ref", "refs/tags/v1"}});
  numbered["id"] = 2345678901LL;
  github.setEvents({push, numbered});
  const auto events = collectLastDay();
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(events[0].title, "Pushed to ");
  EXPECT_EQ(events[0].project, std::nullopt);
  EXPECT_EQ(events[0].url, std::nullopt);
  EXPECT_EQ(events[1].externalId, "2345678901");
  EXPECT_EQ(events[1].title, "Pushed to refs/tags/v1");
}

// The start of the window belongs to it and the end does not, so adjoining windows never claim the
// same record twice. For 5 to 3 hours ago, the record exactly 5 hours old is kept and the one
// exactly 3 hours old is left out.
TEST_F(GitHubCollectorTest, FeedEventsKeepToTheHalfOpenWindow) {
  github.setEvents({feedRecord("late", "PushEvent", {{"ref", "refs/heads/a"}}, hoursAgo(2)),
                    feedRecord("end", "PushEvent", {{"ref", "refs/heads/a"}}, hoursAgo(3)),
                    feedRecord("in", "PushEvent", {{"ref", "refs/heads/a"}}, hoursAgo(4)),
                    feedRecord("start", "PushEvent", {{"ref", "refs/heads/a"}}, hoursAgo(5)),
                    feedRecord("early", "PushEvent", {{"ref", "refs/heads/a"}}, hoursAgo(6))});
  GitHubCollector gh = collector();
  const auto events = collect(gh, at(kNow) - 5h, at(kNow) - 3h);
  std::vector<std::string> ids;
  for (const auto& event : events) ids.push_back(event.externalId);
  EXPECT_THAT(ids, ElementsAre("in", "start"));
}

// Feed pages already read stay with the collector, and a later window asks for more only when it
// reaches further back. The start of a window counts and its end does not, so 10 to 5 hours ago
// holds the pushes aged 6 to 10 hours, which makes 5.
TEST_F(GitHubCollectorTest, WindowsShareTheFeedOfTheInstance) {
  github.setEvents(hourlyPushes(150));
  GitHubCollector gh = collector();

  // Both lie within the first page, which reaches back 100 hours.
  EXPECT_EQ(collect(gh, at(kNow) - 10h, at(kNow) - 5h).size(), 5U);
  EXPECT_EQ(collect(gh, at(kNow) - 20h, at(kNow) - 10h).size(), 10U);
  EXPECT_EQ(github.requestCount(Endpoint::events), 1);

  // Further back: the second page, which is short and ends the feed.
  EXPECT_EQ(collect(gh, at(kNow) - 120h, at(kNow) - 110h).size(), 10U);
  EXPECT_EQ(collect(gh, at(kNow) - 400h, at(kNow) - 300h).size(), 0U);
  const auto requests = github.requests(Endpoint::events);
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[0].param("page"), "1");
  EXPECT_EQ(requests[1].param("page"), "2");
  EXPECT_EQ(requests[1].param("per_page"), "100");

  // A new instance starts with an empty feed.
  GitHubCollector fresh = collector();
  collect(fresh, at(kNow) - 10h, at(kNow));
  EXPECT_EQ(github.requestCount(Endpoint::events), 3);
}

// The first window uses up all three pages without finding anything. The second is then answered
// from the records kept, aged 291 to 300 hours, and the count stays at three although the server
// has 500 pushes.
TEST_F(GitHubCollectorTest, ReadsAtMostThreeFeedPages) {
  github.setEvents(hourlyPushes(500));
  GitHubCollector gh = collector();
  // 300 records reach back 300 hours; the window lies beyond them.
  EXPECT_EQ(collect(gh, at(kNow) - 450h, at(kNow) - 400h).size(), 0U);
  EXPECT_EQ(collect(gh, at(kNow) - 300h, at(kNow) - 290h).size(), 10U);
  EXPECT_EQ(github.requestCount(Endpoint::events), 3);
}

TEST_F(GitHubCollectorTest, AWindowOlderThanTheFeedHorizonAsksOnlyTheSearch) {
  github.setCommits({commitItem("old", "2025-02-01T10:00:00Z")});
  github.setEvents(hourlyPushes(5));
  GitHubCollector gh = collector();
  // Ends 91 days before now.
  const auto events = collect(gh, at("2025-02-01T00:00:00Z"), at("2025-03-11T12:00:00Z"));
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].type, "commit");
  EXPECT_EQ(github.requestCount(Endpoint::events), 0);

  // Ending 90 days before now exactly is still within reach.
  collect(gh, at("2025-03-11T00:00:00Z"), at("2025-03-12T12:00:00Z"));
  EXPECT_EQ(github.requestCount(Endpoint::events), 1);
}

// A blank in the path has to be %20, as a plus sign stands for a blank only in form-encoded
// queries. The expected text runs up to the question mark, so it also pins where the path ends.
TEST_F(GitHubCollectorTest, EncodesTheUserNameAsOnePathSegment) {
  FakeGitHub fake("octo cat");
  setenv(std::string(kGitHubApiUrlVariable).c_str(), fake.url().c_str(), 1);
  fake.setEvents(hourlyPushes(2));
  GitHubCollector gh({"tok", "octo cat"}, TicketRefFinder(""));
  EXPECT_EQ(collect(gh, at(kNow) - 24h, at(kNow)).size(), 2U);
  const auto requests = fake.requests(Endpoint::events);
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_THAT(requests[0].target, ::testing::StartsWith("/users/octo%20cat/events?"));
}

TEST_F(GitHubCollectorTest, AnUnreadablePageFailsTheWindow) {
  struct Case {
    Endpoint endpoint;
    FakeAnswer answer;
    std::string failure;
  };
  const std::string notJson = "GitHub sent an answer that is not valid JSON";
  const std::string page =
      R"({"total_count": 1, "incomplete_results": false, "items": [{"sha": "a"}]})";
  const std::vector<Case> cases = {
      {Endpoint::commitSearch, FakeGitHub::malformedJson(), notJson},
      {Endpoint::commitSearch, test::cutShortAnswer(page, 60), notJson},
      {Endpoint::commitSearch, FakeAnswer(200, R"({"items": [{"sha": "\udc00"}]})"), notJson},
      {Endpoint::commitSearch, test::deeplyNestedAnswer(100'000),
       "GitHub sent an answer nested more than 256 levels deep"},
      {Endpoint::events, FakeGitHub::malformedJson(), notJson},
      {Endpoint::events, FakeAnswer(200, ""), notJson},
  };
  for (const Case& c : cases) {
    FakeGitHub fake("octo");
    setenv(std::string(kGitHubApiUrlVariable).c_str(), fake.url().c_str(), 1);
    fake.setCommits(commitItems(3, hoursAgo(2)));
    fake.setEvents(hourlyPushes(3));
    // Served before the good data set above. In the feed cases the commit search therefore
    // succeeds first, and the window still fails as a whole.
    fake.enqueue(c.endpoint, c.answer);
    GitHubCollector gh = collector();
    // The answer is shortened in the failure text because the nested one is huge. For the empty
    // body, substr from position 0 is still valid and gives an empty string.
    EXPECT_EQ(failureOf([&] { collect(gh, at(kNow) - 24h, at(kNow)); }), c.failure)
        << c.answer.body.substr(0, 60);
  }
}

// Valid JSON of the wrong shape is not a failure, unlike text that cannot be parsed. It ends the
// feed for this collector, so the second window asks nothing more, although the fake still has 150
// pushes to give.
TEST_F(GitHubCollectorTest, AFeedAnswerThatIsNoListIsAnEmptyLastPage) {
  github.setEvents(hourlyPushes(150));
  github.enqueue(Endpoint::events, FakeAnswer(200, R"({"message": "odd"})"));
  GitHubCollector gh = collector();
  EXPECT_THAT(collect(gh, at(kNow) - 24h, at(kNow)), IsEmpty());
  collect(gh, at(kNow) - 48h, at(kNow) - 24h);
  EXPECT_EQ(github.requestCount(Endpoint::events), 1);
}

TEST_F(GitHubCollectorTest, AWindowWithMoreCommitsThanTheSearchGivesIsSearchedInHalves) {
  // 2,500 commits, one every five minutes: more than one search returns.
  std::vector<Json> items;
  // The oldest commit lies 2 hours and 12,495 minutes back, about 210 hours, so all fit in the 240
  // hours searched. At 12 commits an hour a piece of 120 hours can still hold more than 1,000,
  // while 60 hours hold about 720, so one split is not enough.
  for (int i = 0; i < 2500; ++i) {
    const Instant when = at(kNow) - 2h - std::chrono::minutes(5 * i);
    items.push_back(commitItem("c" + std::to_string(i), when.format("yyyy-MM-dd'T'HH:mm:ss'Z'")));
  }
  github.setCommits(items);
  GitHubCollector gh = collector();
  // Counts distinct shas, so 2,500 means that no commit was lost where one search ends and the
  // next begins.
  std::set<std::string> shas;
  for (const CollectedEvent& event : collect(gh, at(kNow) - 24h * 10, at(kNow)))
    shas.insert(event.externalId);
  EXPECT_EQ(shas.size(), 2500U);
  EXPECT_THAT(notices(), IsEmpty());
  for (const auto& request : github.requests(Endpoint::commitSearch))
    EXPECT_LE(std::stoi(request.param("page")), 10) << request.param("q");
}

// All 1001 commits share one second, so splitting the window cannot bring them under the limit.
// The collector then has to stop dividing, deliver the 1000 it can get and name the period
// concerned. The notice starts at hour 08 of the day, which shows how far a four-day window was
// narrowed.
TEST_F(GitHubCollectorTest, MoreCommitsInAnHourThanTheSearchGivesAreAWarning) {
  github.setCommits(commitItems(1001, "2025-01-10T08:30:00Z"));
  GitHubCollector gh = collector();
  // Older than the feed reaches, so only the search is asked.
  EXPECT_EQ(collect(gh, at("2025-01-08T00:00:00Z"), at("2025-01-12T00:00:00Z")).size(), 1000U);
  EXPECT_THAT(notices(), ElementsAre(::testing::StartsWith(
                             "the commit search returns at most 1000 of the 1001 commits from "
                             "2025-01-10 08:")));
}

// The single incomplete answer is dropped and the repeated request gets the real data, so 3
// commits arrive and none from the first try. Two incomplete answers in a row end in a failure,
// because accepting them would silently lose commits.
TEST_F(GitHubCollectorTest, AnIncompleteSearchIsAskedOnceMoreThenFailsTheWindow) {
  github.setCommits(commitItems(3, hoursAgo(2)));
  github.enqueue(Endpoint::commitSearch, FakeGitHub::incompleteSearch());
  EXPECT_EQ(collectLastDay().size(), 3U);
  EXPECT_EQ(github.requestCount(Endpoint::commitSearch), 2);

  github.enqueue(Endpoint::commitSearch, FakeGitHub::incompleteSearch(), 2);
  EXPECT_THAT(failureOf([&] { collectLastDay(); }),
              ::testing::StartsWith("GitHub's commit search gave incomplete results twice for "
                                    "\"author:octo author-date:"));
}

// Three pages hold the pushes aged 1 to 300 hours, so of the window from 400 to 200 hours ago
// those aged 201 to 300 are found, which makes 100. The date in the notice is now minus 300 hours.
// The second window lies wholly beyond that point and must add neither a request nor another
// notice.
TEST_F(GitHubCollectorTest, ReachingTheFeedPageCapIsOneWarning) {
  github.setEvents(hourlyPushes(350));
  GitHubCollector gh = collector();
  EXPECT_EQ(collect(gh, at(kNow) - 400h, at(kNow) - 200h).size(), 100U);
  collect(gh, at(kNow) - 500h, at(kNow) - 400h);
  EXPECT_EQ(github.requestCount(Endpoint::events), 3);
  EXPECT_THAT(notices(), ElementsAre("the events feed gives at most 3 pages of 100 records, which "
                                     "reach back to 2025-05-29 00:00 UTC: older pushes, pull "
                                     "requests, reviews and comments are not collected"));
}

TEST_F(GitHubCollectorTest, ARecordWithAnUnreadableDateIsSkippedWithAWarning) {
  // Both elements of the items list are objects, so the inner braces make an array and not an
  // object.
  const Json page = {{"total_count", 2},
                     {"incomplete_results", false},
                     {"items", {commitItem("good1", hoursAgo(2)), commitItem("bad1", "soon")}}};
  github.enqueue(Endpoint::commitSearch, FakeAnswer(200, page.dump()));
  std::vector<Json> records = hourlyPushes(3);
  // Index 1 is record 1002, which is the id missing from the result and named in the notice. One
  // bad date costs its own record, while the ones before and after it are still collected.
  records[1]["created_at"] = "2025-13-45T99:00:00Z";
  github.setEvents(records);
  std::vector<std::string> ids;
  for (const CollectedEvent& event : collectLastDay()) ids.push_back(event.externalId);
  EXPECT_THAT(ids, ElementsAre("good1", "1001", "1003"));
  EXPECT_THAT(notices(), ElementsAre("skipped commit bad1: Unreadable date \"soon\".",
                                     "skipped feed record 1002 (PushEvent): Unreadable date "
                                     "\"2025-13-45T99:00:00Z\"."));
}

// The answer claims 3 results but has no items. The collector goes by the items it receives, so it
// neither fails nor asks for a further page.
TEST_F(GitHubCollectorTest, ASearchAnswerWithoutItemsIsAnEmptyPage) {
  github.enqueue(Endpoint::commitSearch, FakeAnswer(200, R"({"total_count": 3})"));
  EXPECT_THAT(collectLastDay(), IsEmpty());
  EXPECT_EQ(github.requestCount(Endpoint::commitSearch), 1);
}

// One bad answer is followed by a pause of 500 ms and a second try that succeeds. With two queued,
// that second try fails as well and the error comes out. Request counts run on over both
// collections, hence 2 and then 4. The doubled blank and the line break in the body are tidied in
// the message.
TEST_F(GitHubCollectorTest, ServerErrorsAreRetriedOnceThenFail) {
  github.setCommits({commitItem("abc", hoursAgo(2))});
  github.enqueue(Endpoint::commitSearch, FakeAnswer(502, "Bad  gateway\n", "text/plain"));
  EXPECT_EQ(collectLastDay().size(), 1U);
  EXPECT_EQ(github.requestCount(Endpoint::commitSearch), 2);
  EXPECT_THAT(sleeps(), ElementsAre(500));

  github.enqueue(Endpoint::commitSearch, FakeAnswer(502, "Bad  gateway\n", "text/plain"), 2);
  EXPECT_EQ(failureOf([&] { collectLastDay(); }),
            "HTTP 502 from " + github.host() + ": Bad gateway");
  EXPECT_EQ(github.requestCount(Endpoint::commitSearch), 4);
}

TEST_F(GitHubCollectorTest, AFailedFeedPageIsAskedAgainByTheNextWindow) {
  github.setEvents(hourlyPushes(3));
  // Two answers, because the first is retried within the same window; one alone would be hidden by
  // that retry.
  github.enqueue(Endpoint::events, FakeAnswer(503, "down"), 2);
  GitHubCollector gh = collector();
  EXPECT_THAT(failureOf([&] { collect(gh, at(kNow) - 24h, at(kNow)); }),
              ::testing::StartsWith("HTTP 503"));
  EXPECT_EQ(collect(gh, at(kNow) - 24h, at(kNow)).size(), 3U);
  const auto requests = github.requests(Endpoint::events);
  ASSERT_EQ(requests.size(), 3U);
  // The failed page was not counted as read, so the same collector starts at page 1 again. Had it
  // been marked as done, the second window would have come back without its 3 pushes.
  EXPECT_EQ(requests[2].param("page"), "1");
}

// The pause starts at one minute and doubles: 60, 120, 240 and 480 seconds. Four refusals and the
// final success make five requests, and each wait is announced by one notice.
TEST_F(GitHubCollectorTest, WaitsOnSecondaryRateLimitsWithGrowingPauses) {
  github.setCommits({commitItem("abc", hoursAgo(2))});
  github.enqueue(Endpoint::commitSearch, FakeGitHub::secondaryRateLimit(), 4);
  EXPECT_EQ(collectLastDay().size(), 1U);
  EXPECT_THAT(sleeps(), ElementsAre(60'000, 120'000, 240'000, 480'000));
  EXPECT_THAT(notices(), ElementsAre("GitHub asked to slow down: waiting 1 min, then going on",
                                     "GitHub asked to slow down: waiting 2 min, then going on",
                                     "GitHub asked to slow down: waiting 4 min, then going on",
                                     "GitHub asked to slow down: waiting 8 min, then going on"));
  EXPECT_EQ(github.requestCount(Endpoint::commitSearch), 5);
}

// The fifth refusal ends the collection without another pause, so there are four waits for five
// requests.
TEST_F(GitHubCollectorTest, AFifthSecondaryRateLimitEndsTheCollection) {
  github.enqueue(Endpoint::commitSearch, FakeGitHub::secondaryRateLimit(), 5);
  EXPECT_EQ(failureOf([&] { collectLastDay(); }),
            "GitHub keeps asking to slow down (rate limit): try again in a few minutes");
  EXPECT_EQ(sleeps().size(), 4U);
  EXPECT_EQ(github.requestCount(Endpoint::commitSearch), 5);
}

TEST_F(GitHubCollectorTest, AnExhaustedQuotaIsWaitedOnOnlyUpToFifteenMinutes) {
  const std::int64_t now = at(kNow).epochSeconds();
  github.setCommits({commitItem("abc", hoursAgo(2))});
  // The quota resets in 30 seconds, and the wait is one second longer, so that the next request
  // falls after the reset.
  github.enqueue(Endpoint::commitSearch, FakeGitHub::primaryRateLimit(now + 30));
  EXPECT_EQ(collectLastDay().size(), 1U);
  EXPECT_THAT(sleeps(), ElementsAre(31'000));
  EXPECT_THAT(notices(), ElementsAre("GitHub asked to slow down: waiting 31 s, then going on"));

  // The message gives the reset in local time. Twenty minutes after now is 12:20 UTC, which is
  // 14:20 in Paris in summer, so the zone is set for the expected text to hold on every machine.
  // The wait would exceed 15 minutes, so the collection fails at once and the number of sleeps
  // stays at 1.
  setenv("TZ", "Europe/Paris", 1);
  github.enqueue(Endpoint::commitSearch, FakeGitHub::primaryRateLimit(now + 20 * 60));
  EXPECT_EQ(failureOf([&] { collectLastDay(); }), "GitHub rate limit reached (resets at 14:20:00)");
  unsetenv("TZ");
  EXPECT_EQ(sleeps().size(), 1U);
}

// A value of 0 is raised to one second, which keeps the client from asking again without a pause.
// Blanks around the number are ignored, and a 403 with this header is waited on as well.
TEST_F(GitHubCollectorTest, RetryAfterIsWaitedOnAtLeastOneSecond) {
  github.setCommits({commitItem("abc", hoursAgo(2))});
  github.enqueue(Endpoint::commitSearch, FakeGitHub::retryAfter("0"));
  github.enqueue(Endpoint::commitSearch, FakeGitHub::retryAfter(" 2 ", 403));
  EXPECT_EQ(collectLastDay().size(), 1U);
  EXPECT_THAT(sleeps(), ElementsAre(1'000, 2'000));
  EXPECT_THAT(notices(), ElementsAre("GitHub asked to slow down: waiting 1 s, then going on",
                                     "GitHub asked to slow down: waiting 2 s, then going on"));
}

// A 403 can also mean missing permission, where waiting would not help. Without a sign of a rate
// limit it is reported after a single request, with the answer's body in the message.
TEST_F(GitHubCollectorTest, AForbiddenAnswerWithoutRateLimitSignalsIsAnHttpError) {
  github.enqueue(Endpoint::commitSearch,
                 FakeAnswer(403, R"({"message": "Resource not accessible by integration"})"));
  EXPECT_EQ(failureOf([&] { collectLastDay(); }),
            "HTTP 403 from " + github.host() +
                R"(: {"message": "Resource not accessible by integration"})");
  EXPECT_EQ(github.requestCount(Endpoint::commitSearch), 1);
  EXPECT_THAT(sleeps(), IsEmpty());
}

// Nobody would learn of a long wait here, so the refusal becomes an error on the first answer. The
// client stays usable: the same object succeeds as soon as the queued refusal is used up.
TEST_F(GitHubCollectorTest, AClientWithoutNoticeNeverWaitsButNamesTheRateLimit) {
  github.enqueue(Endpoint::user, FakeGitHub::secondaryRateLimit());
  const core::HttpClient client = githubClient("tok");
  EXPECT_EQ(failureOf([&] { client.get("/user"); }),
            "GitHub keeps asking to slow down (rate limit): try again in a few minutes");
  EXPECT_EQ(github.requestCount(Endpoint::user), 1);
  EXPECT_THAT(sleeps(), IsEmpty());
  EXPECT_EQ(client.get("/user").json().value_or(Json())["login"], "octo");
}

TEST_F(GitHubCollectorTest, AStopEndsAStalledRequestAtOnce) {
  github.stallNext(Endpoint::commitSearch);
  GitHubCollector gh = collector();
  std::stop_source stop;
  // Waits until the server has the request, so the stop meets a request in progress and not one
  // still to be sent. It is declared after the stop source, so its thread is joined before the
  // source is destroyed.
  std::jthread stopper([&] {
    github.waitForRequests(1);
    stop.request_stop();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(failureOf([&] { collect(gh, at(kNow) - 24h, at(kNow), stop.get_token()); }),
            "Request cancelled");
  // The server holds the answer back, so a quick return can only come from the stop. The limit
  // leaves room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

// The fake's own rules, which the end-to-end tests and the benchmark rely on.
TEST(FakeGitHub, KeepsToTheQualifiersTheTokenAndTheServiceDelay) {
  FakeGitHub fake("octo");
  fake.requireToken("tok");
  fake.setCommits({commitItem("in", "2025-06-10T10:00:00Z"),
                   commitItem("edge", "2025-06-10T11:00:00Z"),
                   commitItem("out", "2025-06-10T11:00:01Z")});
  fake.setServiceDelay(10ms);
  const auto search = [&](const std::string& query, const std::string& token) {
    httplib::Client client(fake.url());
    const auto result =
        client.Get("/search/commits", {{"q", query}}, {{"Authorization", "Bearer " + token}});
    return std::make_pair(result->status, Json::parse(result->body));
  };
  const auto [status, body] =
      search("author:Octo author-date:2025-06-10T09:00:00Z..2025-06-10T11:00:00Z", "tok");
  EXPECT_EQ(status, 200);
  ASSERT_EQ(body["items"].size(), 2U);
  EXPECT_EQ(body["items"][1]["sha"], "edge");
  EXPECT_EQ(search("author:other author-date:2025-06-10T09:00:00Z..2025-06-10T11:00:00Z", "tok")
                .second["items"]
                .size(),
            0U);
  EXPECT_EQ(search("author:octo", "wrong").first, 401);
  EXPECT_EQ(fake.requestCount(Endpoint::commitSearch), 3);
  EXPECT_GE(fake.serviceTime(), 30ms);
}

// A user name made of blanks counts as missing, just like an empty token. No request is made here,
// so neither a server nor a transport is needed.
TEST(GitHubCollector, IsConfiguredWithATokenAndAUserName) {
  const TicketRefFinder refs("");
  EXPECT_TRUE(GitHubCollector({"tok", "octo"}, refs).isConfigured());
  EXPECT_FALSE(GitHubCollector({"tok", " "}, refs).isConfigured());
  EXPECT_FALSE(GitHubCollector({"", "octo"}, refs).isConfigured());
  EXPECT_EQ(GitHubCollector({"tok", "octo"}, refs).source(), "github");
}

// The unit is chosen from the exact milliseconds and the value is then rounded up, so a stated
// wait is never too short. 59,999 ms is still below a minute and becomes "60 s", while 60,001 ms
// is above it and becomes "2 min".
TEST(GitHubClient, FormatsWaits) {
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "0 s"},        {1, "1 s"},         {1'000, "1 s"},
      {1'001, "2 s"},    {59'999, "60 s"},   {60'000, "1 min"},
      {60'001, "2 min"}, {480'000, "8 min"}, {900'000, "15 min"},
  };
  for (const auto& [ms, text] : cases) EXPECT_EQ(formatWait(ms), text) << ms;
}

TEST(GitHubClient, ReadsTheRateLimitSignals) {
  // The quota cases compare a reset time with the clock. There is no fixture here to clean up, so
  // the last line of this test resets the clock itself.
  core::setClock([] { return at(kNow).toSystemTime(); });
  const std::int64_t now = at(kNow).epochSeconds();
  const auto response = [](int status, core::HttpHeaders headers, std::string body = "") {
    core::HttpResponse r;
    r.status = status;
    r.headers = std::move(headers);
    r.body = std::move(body);
    return r;
  };
  const std::string secondary = R"({"message": "You have exceeded a SECONDARY Rate Limit"})";
  struct Case {
    std::string name;
    core::HttpResponse response;
    int waitsSoFar;
    std::optional<std::int64_t> wait;
  };
  // A usable Retry-After comes first: 7 seconds win over a quota that would give 101. An empty one
  // is passed over for the next signal, and one given as a date yields no wait here. A reset 10
  // seconds ahead gives 11,000 ms; one 10 seconds past would be negative and is raised to 1,000.
  // The quota counts only when nothing remains. A secondary limit is known by its message in
  // whatever case, and after two waits it gives 60,000 doubled twice, or 240,000. Header names
  // match in lower case too.
  const std::vector<Case> cases = {
      {"not a refusal", response(500, {{"Retry-After", "5"}}), 0, std::nullopt},
      {"retry after", response(429, {{"Retry-After", "1.5"}}), 0, 1'500},
      {"retry after below a second", response(403, {{"Retry-After", "-3"}}), 0, 1'000},
      {"retry after wins over the quota",
       response(403, {{"retry-after", "7"},
                      {"X-RateLimit-Remaining", "0"},
                      {"X-RateLimit-Reset", std::to_string(now + 100)}}),
       0, 7'000},
      {"retry after as a date", response(429, {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}),
       0, std::nullopt},
      {"empty retry after", response(429, {{"Retry-After", ""}}, secondary), 2, 240'000},
      {"quota resets later",
       response(403,
                {{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset", std::to_string(now + 10)}}),
       0, 11'000},
      {"quota reset already passed",
       response(403,
                {{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset", std::to_string(now - 10)}}),
       0, 1'000},
      {"quota left",
       response(403,
                {{"X-RateLimit-Remaining", "5"}, {"X-RateLimit-Reset", std::to_string(now + 10)}}),
       0, std::nullopt},
      {"secondary, third wait", response(403, {}, secondary), 2, 240'000},
      {"nothing to go on", response(403, {}, "forbidden"), 0, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(githubRateLimitWait(c.response, c.waitsSoFar), c.wait) << c.name;
  core::setClock({});
}

}  // namespace
}  // namespace vetrolog::collect
