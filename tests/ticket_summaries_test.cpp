// Ticket summaries kept from a fake Jira over real HTTP, in a real database.

#include "collect/ticket_summaries.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "collect/collection_run.h"
#include "core/clock.h"
#include "core/collect_log.h"
#include "core/http_client.h"
#include "core/sleep.h"
#include "core/time.h"
#include "shell/curl_transport.h"
#include "store/database.h"
#include "store/migrations.h"
#include "support/app_process.h"
#include "support/day_fixture.h"
#include "support/failure.h"
#include "support/fake_jira.h"
#include "support/temp_dir.h"

namespace vetrolog::collect {
namespace {

using core::Json;
using test::FakeAnswer;
using test::FakeJira;
using ::testing::ElementsAre;

// Ages in the tests are measured from this fixed instant, and a row stored by a refresh carries it
// as fetched_at.
constexpr const char* kNow = "2025-10-06 12:00:00";

// Each test gets its own directory, database and fake server. The clock, the transport and the
// sleeper are set through core functions outside the fixture, so SetUp installs them and TearDown
// has to take them back.
class TicketSummariesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto now = core::fromStoredTime(kNow).toSystemTime();
    // The instant is captured by value and the clock stands still, so two refreshes in one test
    // see the same age for every row.
    core::setClock([now] { return now; });
    core::setTransport(shell::curlTransport());
    // Waits are recorded instead of slept, which keeps the tests fast and lets them count the
    // pauses between attempts.
    core::setSleeper([this](std::int64_t ms, std::stop_token) {
      std::scoped_lock lock(mutex_);
      sleeps_.push_back(ms);
    });
    store::runMigrations(db);
    jira.requireCredentials("mona@example.com", "jira-token");
    // The extra slash checks that the address is joined cleanly: a request for
    // "//rest/api/3/issue/KOMB-1" would make lookedUp() return "/KOMB-1".
    settings.set("jira.url", jira.url() + "/");
    settings.set("jira.email", "mona@example.com");
    settings.set("jira.token", "jira-token");
  }
  // The sleeper holds a pointer to this fixture, so it must be cleared before the fixture is
  // destroyed.
  void TearDown() override {
    core::setSleeper({});
    core::setTransport({});
    core::setClock({});
  }

  // Built anew from the current settings on each call, so a test can change a setting first and
  // the next lookup uses it.
  TicketSummaries summaries() {
    return TicketSummaries(
        {settings.get("jira.url"), settings.get("jira.email"), settings.get("jira.token")}, db);
  }

  // Seeds one event that carries the key in both its title and its ref. Calling it twice with
  // different sources gives two events for the same key.
  void mention(const std::string& key, const std::string& source = "gitlab") {
    test::seedEvent(db, {.source = source, .type = "push", .title = "Work on " + key, .ref = key});
  }

  // The summary rows as "key=summary@fetched_at", "-" for none.
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    // Sorting makes the result independent of the order of insertion, so a test can compare the
    // whole table at once.
    for (const store::Row& row : db.select("SELECT * FROM tickets ORDER BY key")) {
      out.push_back(row.text("key") + "=" + row.optionalText("summary").value_or("-") + "@" +
                    row.text("fetched_at"));
    }
    return out;
  }

  // The keys looked up, in order.
  std::vector<std::string> lookedUp() const {
    std::vector<std::string> keys;
    for (const test::RecordedRequest& request : jira.requests(FakeJira::kIssue)) {
      // The prefix is cut off by its length alone, without comparing it, so a changed request path
      // shows up as a wrong key.
      keys.push_back(request.path.substr(std::string("/rest/api/3/issue/").size()));
    }
    return keys;
  }

  std::vector<std::int64_t> sleeps() const {
    // The copy is taken under the lock the sleeper pushes under, so a wait recorded from another
    // thread cannot change the list halfway.
    std::scoped_lock lock(mutex_);
    return sleeps_;
  }

  // Declared before the database because members are destroyed in reverse order: the database
  // closes first, then its directory goes.
  test::TempDir dir;
  store::Database db = store::Database::open(dir.path() / "vetrolog.db");
  store::Settings settings;
  FakeJira jira;

 private:
  // Mutable so that the const reader sleeps() can lock it.
  mutable std::mutex mutex_;
  std::vector<std::int64_t> sleeps_;
};

// The expectations place the age limit for a known summary between six and eight days, and the one
// for an absent summary between 12 and 25 hours.
TEST_F(TicketSummariesTest, LooksUpTheKeysThatAreDueByAgeInByteOrder) {
  struct Row {
    const char* key;
    std::optional<std::string> summary;
    const char* fetchedAt;
    bool due;
  };
  const std::vector<Row> known{
      {"KOMB-2", "Six days old", "2025-09-30 12:00:00", false},
      {"KOMB-3", "Eight days old", "2025-09-28 12:00:00", true},
      {"KOMB-4", std::nullopt, "2025-10-06 00:00:00", false},  // missing 12 hours ago
      {"KOMB-5", std::nullopt, "2025-10-05 11:00:00", true},   // missing 25 hours ago
      {"KOMB-6", "Not mentioned any more", "2025-01-01 00:00:00", false},
  };
  for (const Row& row : known) {
    db.execute("INSERT INTO tickets (key, summary, fetched_at) VALUES (?, ?, ?)",
               {row.key, row.summary ? store::Value(*row.summary) : store::kNull, row.fetchedAt});
    // KOMB-6 is nine months old and would be due by age, but no event mentions it, so it must be
    // neither looked up nor removed.
    if (std::string(row.key) != "KOMB-6") mention(row.key);
  }
  // New keys, one only in a manual note; "KOMB-10" sorts before "KOMB-2" by bytes.
  mention("KOMB-9", "manual");
  mention("KOMB-10");
  // A second event for the same key from another source: the key must still be looked up only
  // once.
  mention("KOMB-10", "github");
  std::vector<Json> issues;
  // KOMB-2 and KOMB-4 are on the server too, with texts that differ from their rows, so a lookup
  // made too early would change the table.
  for (const char* key : {"KOMB-2", "KOMB-3", "KOMB-4", "KOMB-5", "KOMB-9", "KOMB-10"}) {
    issues.push_back(
        FakeJira::issue(key, std::string("Summary of ") + key, "2025-10-01T10:00:00Z"));
  }
  jira.setIssues(issues);

  // The four are KOMB-3 and KOMB-5, due by age, and KOMB-9 and KOMB-10, which have no row yet.
  EXPECT_EQ(summaries().refresh(), 4);
  EXPECT_EQ(lookedUp(), (std::vector<std::string>{"KOMB-10", "KOMB-3", "KOMB-5", "KOMB-9"}));
  for (const test::RecordedRequest& request : jira.requests(FakeJira::kIssue)) {
    EXPECT_EQ(request.param("fields"), "summary");
    EXPECT_EQ(request.header("X-Atlassian-Token"), "no-check");
  }
  // Only the four looked-up rows carry the fixed time. The others keep both their summary and
  // their old fetched_at.
  EXPECT_THAT(rows(), ElementsAre("KOMB-10=Summary of KOMB-10@2025-10-06 12:00:00",
                                  "KOMB-2=Six days old@2025-09-30 12:00:00",
                                  "KOMB-3=Summary of KOMB-3@2025-10-06 12:00:00",
                                  "KOMB-4=-@2025-10-06 00:00:00",
                                  "KOMB-5=Summary of KOMB-5@2025-10-06 12:00:00",
                                  "KOMB-6=Not mentioned any more@2025-01-01 00:00:00",
                                  "KOMB-9=Summary of KOMB-9@2025-10-06 12:00:00"));
  // Nothing is due right after.
  EXPECT_EQ(summaries().refresh(), 0);
}

TEST_F(TicketSummariesTest, RefusedKeysAreStoredWithoutSummaryAndTheMapLeavesThemOut) {
  for (const char* key : {"KOMB-1", "KOMB-2", "KOMB-3", "KOMB-4"}) mention(key);
  jira.setIssues({FakeJira::issue("KOMB-1", "Add <b>export</b>", "2025-10-01T10:00:00Z"),
                  FakeJira::issue("KOMB-3", "Hidden", "2025-10-01T10:00:00Z"),
                  FakeJira::issue("KOMB-4", "Odd", "2025-10-01T10:00:00Z")});
  // KOMB-1 is found, KOMB-2 unknown (404), KOMB-3 hidden from the user, and
  // Jira cannot read KOMB-4.
  jira.delayNext(FakeJira::kIssue, std::chrono::milliseconds(0), 2);
  // The two zero delays above take up the first two requests, which the issue list answers. This
  // refusal therefore meets KOMB-3 and the next one KOMB-4.
  jira.enqueue(FakeJira::kIssue,
               FakeAnswer(403, R"({"errorMessages":["You do not have the permission."]})"));
  jira.enqueue(FakeJira::kIssue, FakeJira::badRequest("The issue key is invalid."));
  // Refused keys count as looked up: one summary found and three refusals make 4.
  EXPECT_EQ(summaries().refresh(), 4);
  EXPECT_EQ(lookedUp(), (std::vector<std::string>{"KOMB-1", "KOMB-2", "KOMB-3", "KOMB-4"}));
  EXPECT_THAT(rows(), ElementsAre("KOMB-1=Add <b>export</b>@2025-10-06 12:00:00",
                                  "KOMB-2=-@2025-10-06 12:00:00", "KOMB-3=-@2025-10-06 12:00:00",
                                  "KOMB-4=-@2025-10-06 12:00:00"));
  // A refusal is a final answer for that key, so no pause and no second attempt follows.
  EXPECT_TRUE(sleeps().empty());
  EXPECT_EQ(ticketSummaryMap(db), (TicketSummaryMap{{"KOMB-1", "Add <b>export</b>"}}));
  // An answer without anything to read gives no summary either.
  jira.enqueue(FakeJira::kIssue, FakeAnswer(200, ""));
  // The queued empty body is used up by this call, so the same question on the next line reaches
  // the issue list and finds the summary.
  EXPECT_EQ(summaries().summary("KOMB-1"), std::nullopt);
  EXPECT_EQ(summaries().summary("KOMB-1"), "Add <b>export</b>");
}

// KOMB-2 has a row without a summary and KOMB-9 has no row at all; the map leaves out both in the
// same way.
TEST_F(TicketSummariesTest, TheMapHoldsKnownSummariesOnlyOfTheGivenKeys) {
  db.execute(
      "INSERT INTO tickets (key, summary, fetched_at) VALUES ('KOMB-1', 'Export', ?), "
      "('KOMB-2', NULL, ?), ('KOMB-3', 'Login', ?)",
      {kNow, kNow, kNow});
  EXPECT_EQ(ticketSummaryMap(db), (TicketSummaryMap{{"KOMB-1", "Export"}, {"KOMB-3", "Login"}}));
  EXPECT_EQ(ticketSummaryMap(db, std::vector<std::string>{"KOMB-2", "KOMB-3", "KOMB-9"}),
            (TicketSummaryMap{{"KOMB-3", "Login"}}));
  // An empty list of keys asks for nothing and gives an empty map, whereas leaving the argument
  // out gives every known summary.
  EXPECT_TRUE(ticketSummaryMap(db, std::vector<std::string>{}).empty());
}

TEST_F(TicketSummariesTest, AServerErrorEndsTheRefreshAtThatKeyAfterOneAttempt) {
  for (const char* key : {"KOMB-1", "KOMB-2", "KOMB-3"}) mention(key);
  jira.setIssues({FakeJira::issue("KOMB-1", "Export", "2025-10-01T10:00:00Z"),
                  FakeJira::issue("KOMB-2", "Login", "2025-10-01T10:00:00Z"),
                  FakeJira::issue("KOMB-3", "Logout", "2025-10-01T10:00:00Z")});
  jira.delayNext(FakeJira::kIssue, std::chrono::milliseconds(0));  // KOMB-1 answers normally
  // The doubled space and the line break are there on purpose: the message expected below has
  // single spaces and no line end.
  jira.enqueue(FakeJira::kIssue, FakeAnswer(503, "Service  Unavailable\n", "text/plain"));
  EXPECT_EQ(test::failureOf([&] { summaries().refresh(); }),
            "HTTP 503 from " + jira.host() + ": Service Unavailable");
  // KOMB-3 is never asked for, because the error at KOMB-2 ends the loop. KOMB-1 was stored before
  // that and stays stored.
  EXPECT_EQ(lookedUp(), (std::vector<std::string>{"KOMB-1", "KOMB-2"}));
  EXPECT_TRUE(sleeps().empty());
  EXPECT_THAT(rows(), ElementsAre("KOMB-1=Export@2025-10-06 12:00:00"));

  // The run step writes the failure at its level and says that it failed.
  const RunContext run{settings, db};
  // Both rounds begin at KOMB-2 again, since its failure left no row, so one queued 503 is enough
  // to end each of them.
  for (const auto level : {StepLevel::error, StepLevel::warning}) {
    jira.enqueue(FakeJira::kIssue, FakeAnswer(503, "busy", "text/plain"));
    core::CollectLog log;
    EXPECT_TRUE(refreshTicketSummaries(run, log, level));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0],
              (core::CollectLog::Entry{level == StepLevel::error ? core::CollectLog::Level::error
                                                                 : core::CollectLog::Level::warn,
                                       "[tickets] HTTP 503 from " + jira.host() + ": busy"}));
  }
  core::CollectLog log;
  // With no answer queued the refresh goes through. KOMB-1 is still fresh, which leaves two titles
  // to look up, and false means the step did not fail.
  EXPECT_FALSE(refreshTicketSummaries(run, log, StepLevel::error));
  EXPECT_EQ(log.text(), "[tickets] 2 title(s) looked up");
  EXPECT_THAT(rows(),
              ElementsAre("KOMB-1=Export@2025-10-06 12:00:00", "KOMB-2=Login@2025-10-06 12:00:00",
                          "KOMB-3=Logout@2025-10-06 12:00:00"));
}

TEST_F(TicketSummariesTest, ARefusalThatRepeatsTheCredentialsIsLoggedWithoutThem) {
  mention("KOMB-1");
  // Cuts the six characters of "Basic " off the header value, leaving the encoded credentials as a
  // server might echo them.
  const std::string credential =
      core::basicAuthorization("mona@example.com", "jira-token").substr(6);
  jira.enqueue(
      FakeJira::kIssue,
      FakeAnswer(401, "Bad credentials mona@example.com:jira-token (Basic " + credential + ")",
                 "text/plain"));
  core::CollectLog log;
  EXPECT_TRUE(refreshTicketSummaries(RunContext{settings, db}, log, StepLevel::error));
  // Both the plain pair and the encoded form give way to an ellipsis, and the word "Basic" goes
  // with the latter.
  EXPECT_EQ(log.text(), "[tickets] HTTP 401 from " + jira.host() + ": Bad credentials … (…)");
}

// Each of the three settings is blanked in turn. A value of spaces counts as not set, and a
// skipped step reports no failure.
TEST_F(TicketSummariesTest, AnIncompleteConfigurationSkipsTheStepWithoutALine) {
  mention("KOMB-1");
  for (const char* key : {"jira.url", "jira.email", "jira.token"}) {
    // A copy per round, so that only one setting is blank at a time.
    store::Settings partial = settings;
    partial.set(key, "  ");
    const RunContext run{partial, db};
    core::CollectLog log;
    EXPECT_FALSE(refreshTicketSummaries(run, log, StepLevel::error)) << key;
    EXPECT_TRUE(log.lines().empty()) << key;
  }
  // Checked once after the loop, so it covers all three rounds.
  EXPECT_EQ(jira.requests().size(), 0u);
}

}  // namespace
}  // namespace vetrolog::collect

namespace vetrolog::collect {
namespace {

TEST_F(TicketSummariesTest, AnUnansweredLookupIsTriedOnceMoreAfterHalfASecond) {
  mention("KOMB-1");
  // Nothing listens on the port: the connection is refused.
  settings.set("jira.url", "http://127.0.0.1:" + std::to_string(test::freeLocalPort()));
  const std::string failure = test::failureOf([&] { summaries().refresh(); });
  // Only the fact of a failure is checked, because the wording of a refused connection is left to
  // the transport.
  EXPECT_NE(failure, "no failure");
  // One recorded wait of 500 ms means exactly one more attempt; a third attempt would have added
  // another entry. The 503 answers above led to no wait at all.
  EXPECT_EQ(sleeps(), std::vector<std::int64_t>{500});
  // Nothing is stored for an unanswered key, so it stays due for the next refresh.
  EXPECT_TRUE(rows().empty());
}

}  // namespace
}  // namespace vetrolog::collect
