// Open work items fetched from a fake GitLab and a fake Jira over real HTTP
// into a real database, and read back.

#include "collect/work_items.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "collect/collection_run.h"
#include "collect/work_items_refresher.h"
#include "core/clock.h"
#include "core/collect_log.h"
#include "core/http_client.h"
#include "core/sleep.h"
#include "core/time.h"
#include "shell/curl_transport.h"
#include "store/database.h"
#include "store/migrations.h"
#include "support/day_fixture.h"
#include "support/failure.h"
#include "support/fake_gitlab.h"
#include "support/fake_jira.h"
#include "support/temp_dir.h"

namespace vetrolog::collect {
namespace {

using core::Json;
using test::FakeAnswer;
using test::FakeGitLab;
using test::FakeJira;

const Json kMe = {{"id", 7}, {"username", "mona"}, {"name", "Mona Lisa"}};
const Json kAna = {{"id", 8}, {"username", "ana"}, {"name", "Ana Lima"}};
const Json kBot = {{"id", 9}, {"username", "release-bot"}, {"name", "Release Bot"}};

class WorkItemsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setNow("2025-10-06 12:00:00");
    core::setTransport(shell::curlTransport());
    core::setSleeper([](std::int64_t, std::stop_token) {});
    store::runMigrations(db);
    gitlab.requireToken("gl-token");
    jira.requireCredentials("mona@example.com", "jira-token");
    settings.set("gitlab.url", gitlab.url() + "/");
    settings.set("gitlab.token", " gl-token ");
    settings.set("jira.url", jira.url() + "//");
    settings.set("jira.email", "mona@example.com");
    settings.set("jira.token", "jira-token");
    settings.set("jira.project_keys", "KOMB");
  }
  void TearDown() override {
    core::setSleeper({});
    core::setTransport({});
    core::setClock({});
  }

  static void setNow(const std::string& stored) {
    const auto now = core::fromStoredTime(stored).toSystemTime();
    core::setClock([now] { return now; });
  }

  WorkItemsRefresher refresher() { return WorkItemsRefresher(settings, db); }

  // "source kind key ref title" of every row, "-" for none.
  std::vector<std::string> stored() {
    std::vector<std::string> out;
    for (const WorkItem& item : loadWorkItems(db)) {
      out.push_back(item.source + " " + item.kind + " " + item.key + " " + item.ref.value_or("-") +
                    " " + item.title);
    }
    return out;
  }

  void serveMergeRequests() {
    Json first =
        FakeGitLab::mergeRequest(42, 45, "KOMB-12 Add export", kMe, "2025-10-03T10:02:00Z");
    first["source_branch"] = "feature/x";
    first["reviewers"] = {kAna};
    first["detailed_merge_status"] = "not_approved";
    first["head_pipeline"] = {{"id", 1}, {"status", "failed"}};
    Json second = FakeGitLab::mergeRequest(42, 46, "Clean up", kMe, "2025-10-04T08:00:00+02:00");
    second["source_branch"] = "KOMB-13-cleanup";
    second["draft"] = true;
    second["has_conflicts"] = true;
    second.erase("references");
    Json closed = FakeGitLab::mergeRequest(42, 40, "KOMB-1 Old", kMe, "2025-09-01T10:00:00Z");
    closed["state"] = "merged";
    Json toReview = FakeGitLab::mergeRequest(43, 51, "Fix typo", kBot, "2025-10-02T09:00:00Z");
    toReview["reviewers"] = {kMe};
    Json noName =
        FakeGitLab::mergeRequest(43, 52, std::string(300, 'y'),
                                 Json{{"id", 10}, {"username", "zed"}}, "2025-10-02T09:30:00Z");
    noName["reviewers"] = {kMe, kAna};
    Json mine = FakeGitLab::mergeRequest(43, 53, "Mine", kMe, "2025-10-02T10:00:00Z");
    mine["reviewers"] = {kMe};
    Json draft = FakeGitLab::mergeRequest(43, 54, "Draft: later", kBot, "2025-10-02T11:00:00Z");
    draft["reviewers"] = {kMe};
    draft["draft"] = true;
    Json approved = FakeGitLab::mergeRequest(43, 55, "Done by me", kAna, "2025-10-02T12:00:00Z");
    approved["reviewers"] = {kMe};
    gitlab.setMergeRequests({first, second, closed, toReview, noName, mine, draft, approved});
    gitlab.setApprovals(42, 45, {{{"user", kBot}}});
    gitlab.setApprovals(43, 51, {{{"user", kAna}}});
    gitlab.setApprovals(43, 55, {{{"user", kMe}}});
  }

  test::TempDir dir;
  store::Database db = store::Database::open(dir.path() / "vetrolog.db");
  store::Settings settings;
  FakeGitLab gitlab;
  FakeJira jira;
};

TEST_F(WorkItemsTest, GitLabGivesOwnRequestsWithDetailsAndRequestsToReview) {
  serveMergeRequests();
  EXPECT_EQ(refresher().refresh("gitlab"), "3 mr(s), 2 review(s)");
  const std::vector<WorkItem> items = loadWorkItems(db);
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(stored(), (std::vector<std::string>{
                          "gitlab mr 42!46 KOMB-13 !46 Clean up",
                          "gitlab mr grp/p42!45 KOMB-12 !45 KOMB-12 Add export",
                          "gitlab mr grp/p43!53 - !53 Mine",
                          "gitlab review grp/p43!52 - !52 " + std::string(251, 'y'),
                          "gitlab review grp/p43!51 - !51 Fix typo",
                      }));
  // GitLab lists the newest first.
  const WorkItem& own = items[1];
  EXPECT_EQ(own.status, "not_approved");
  EXPECT_EQ(own.url, "https://gitlab.example/p42/-/merge_requests/45");
  EXPECT_EQ(own.since, core::fromStoredTime("2025-10-03 10:02:00"));
  EXPECT_EQ(own.fetchedAt, core::fromStoredTime("2025-10-06 12:00:00"));
  EXPECT_EQ(own.details, (Json{{"draft", false},
                               {"conflicts", false},
                               {"pipeline", "failed"},
                               {"approvals", 1},
                               {"reviewers", {"ana"}}}));
  EXPECT_EQ(items[0].details, (Json{{"draft", true},
                                    {"conflicts", true},
                                    {"pipeline", nullptr},
                                    {"approvals", 0},
                                    {"reviewers", Json::array()}}));
  EXPECT_EQ(items[0].since, core::fromStoredTime("2025-10-04 06:00:00"));
  EXPECT_EQ(items[4].details, (Json{{"author", "Release Bot"}}));
  EXPECT_EQ(items[3].details, (Json{{"author", "zed"}}));
  EXPECT_EQ(items[4].status, "mergeable");

  // The user, two lists, a detail and the approvals per own request, and the
  // approvals only of the reviews that are neither own nor drafts (!51, !52
  // and !55, which the user approved).
  EXPECT_EQ(gitlab.requestCount(FakeGitLab::kUser), 1);
  EXPECT_EQ(gitlab.requestCount(FakeGitLab::kMergeRequests), 2);
  EXPECT_EQ(gitlab.requestCount(FakeGitLab::kMergeRequest), 3);
  EXPECT_EQ(gitlab.requestCount(FakeGitLab::kApprovals), 6);
  const auto lists = gitlab.requests(FakeGitLab::kMergeRequests);
  EXPECT_EQ(lists[0].param("scope"), "created_by_me");
  EXPECT_EQ(lists[0].param("state"), "opened");
  EXPECT_EQ(lists[0].param("per_page"), "100");
  EXPECT_EQ(lists[1].param("reviewer_username"), "mona");
  EXPECT_EQ(lists[1].param("scope"), "all");
}

TEST_F(WorkItemsTest, JiraGivesTheAssignedOpenTicketsOverEveryPage) {
  std::vector<Json> issues;
  for (int i = 1; i <= 250; ++i) {
    const std::string updated = fmt::format("2025-10-01T{:02}:{:02}:00.000+0000", i / 60, i % 60);
    issues.push_back(jira.assignedIssue(
        fmt::format("KOMB-{}", i), fmt::format("Ticket {}", i), updated, "In Progress",
        "indeterminate", i == 1 ? 1 : (i == 2 ? -1 : 0),
        i == 1 ? std::optional<std::string>("2025-10-02T09:00:00.000+0200") : std::nullopt));
  }
  issues.push_back(
      jira.assignedIssue("KOMB-900", "Finished", "2025-10-05T10:00:00.000+0000", "Done", "done"));
  Json other = FakeJira::issue("KOMB-901", "Someone else's", "2025-10-05T10:00:00.000+0000");
  other["fields"]["assignee"] = {{"accountId", "acc-other"}};
  issues.push_back(other);
  jira.setIssues(issues);

  EXPECT_EQ(refresher().refresh("jira"), "250 ticket(s)");
  const std::vector<WorkItem> items = loadWorkItems(db);
  ASSERT_EQ(items.size(), 250u);
  EXPECT_EQ(jira.requestCount(FakeJira::kSearch), 3);
  // Newest first, as the service orders them.
  EXPECT_EQ(items.front().key, "KOMB-250");
  EXPECT_EQ(items.back().key, "KOMB-1");
  const WorkItem& epic = items.back();
  EXPECT_EQ(epic.ref, "KOMB-1");
  EXPECT_EQ(epic.title, "Ticket 1");
  EXPECT_EQ(epic.status, "In Progress");
  EXPECT_EQ(epic.url, jira.url() + "/browse/KOMB-1");
  EXPECT_EQ(epic.since, core::fromStoredTime("2025-10-02 07:00:00"));
  EXPECT_EQ(epic.details, (Json{{"category", "indeterminate"}, {"epic", true}}));
  EXPECT_EQ(items[items.size() - 2].details["epic"], false);  // a sub-task
  EXPECT_EQ(items[items.size() - 3].details["epic"], false);  // a story
  EXPECT_FALSE(items[0].since);
  const Json query = Json::parse(jira.requests(FakeJira::kSearch)[1].body);
  EXPECT_EQ(query["jql"],
            "assignee = currentUser() AND statusCategory != Done ORDER BY updated DESC");
  EXPECT_EQ(query["maxResults"], 100);
  EXPECT_EQ(query["fields"], (Json{"summary", "status", "statuscategorychangedate", "issuetype"}));
  EXPECT_EQ(query["nextPageToken"], "page-after-100");
}

TEST_F(WorkItemsTest, AFailingSourceKeepsItsRowsWhileTheOtherIsRenewed) {
  serveMergeRequests();
  jira.setIssues({jira.assignedIssue("KOMB-1", "Old ticket", "2025-10-05T10:00:00.000+0000",
                                     "In Progress", "indeterminate")});
  const RunContext run{settings, db};
  core::CollectLog first;
  EXPECT_FALSE(refreshOpenWork(run, {}, first));
  EXPECT_EQ(first.text(),
            "[open work] gitlab: 3 mr(s), 2 review(s)\n[open work] jira: 1 ticket(s)");

  // A day later GitLab refuses the token; Jira has moved on.
  setNow("2025-10-07 12:00:00");
  gitlab.enqueue(FakeGitLab::kUser, FakeGitLab::unauthorized());
  jira.setIssues(
      {jira.assignedIssue("KOMB-2", "New ticket", "2025-10-07T10:00:00.000+0000", "To Do", "new")});
  core::CollectLog second;
  EXPECT_TRUE(refreshOpenWork(run, {}, second));
  EXPECT_EQ(
      second.lines(),
      (std::vector<core::CollectLog::Entry>{
          {core::CollectLog::Level::error, "[open work] gitlab: HTTP 401 from " + gitlab.host() +
                                               ": {\"message\":\"401 Unauthorized\"}"},
          {core::CollectLog::Level::info, "[open work] jira: 1 ticket(s)"}}));
  EXPECT_EQ(stored(), (std::vector<std::string>{
                          "gitlab mr 42!46 KOMB-13 !46 Clean up",
                          "gitlab mr grp/p42!45 KOMB-12 !45 KOMB-12 Add export",
                          "gitlab mr grp/p43!53 - !53 Mine",
                          "gitlab review grp/p43!52 - !52 " + std::string(251, 'y'),
                          "gitlab review grp/p43!51 - !51 Fix typo",
                          "jira ticket KOMB-2 KOMB-2 New ticket",
                      }));
  const std::vector<WorkItem> items = loadWorkItems(db);
  EXPECT_EQ(items.front().fetchedAt, core::fromStoredTime("2025-10-06 12:00:00"));
  EXPECT_EQ(items.back().fetchedAt, core::fromStoredTime("2025-10-07 12:00:00"));

  // A filter naming jira leaves GitLab alone; nothing open empties the source.
  jira.setIssues({});
  core::CollectLog third;
  EXPECT_FALSE(refreshOpenWork(run, {"jira"}, third));
  EXPECT_EQ(third.text(), "[open work] jira: nothing open");
  EXPECT_EQ(stored().size(), 5u);
  EXPECT_EQ(gitlab.requestCount(FakeGitLab::kUser), 2);  // a 401 is not tried again
}

TEST_F(WorkItemsTest, ADatabaseFailureWhileWritingKeepsThePreviousRows) {
  jira.setIssues({jira.assignedIssue("KOMB-1", "Kept", "2025-10-05T10:00:00.000+0000",
                                     "In Progress", "indeterminate")});
  EXPECT_EQ(refresher().refresh("jira"), "1 ticket(s)");
  db.execute(
      "CREATE TRIGGER refuse_boom BEFORE INSERT ON work_items WHEN NEW.title = 'boom' "
      "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
  jira.setIssues(
      {jira.assignedIssue("KOMB-2", "Fine", "2025-10-05T11:00:00.000+0000", "To Do", "new"),
       jira.assignedIssue("KOMB-3", "boom", "2025-10-05T10:00:00.000+0000", "To Do", "new")});
  EXPECT_THAT(test::failureOf([&] { refresher().refresh("jira"); }),
              ::testing::HasSubstr("disk I/O error"));
  EXPECT_EQ(stored(), std::vector<std::string>{"jira ticket KOMB-1 KOMB-1 Kept"});
}

TEST_F(WorkItemsTest, ConfiguredSourcesAndLenientReading) {
  EXPECT_EQ(refresher().configured(), (std::vector<std::string>{"gitlab", "jira"}));
  store::Settings partial = settings;
  partial.set("gitlab.token", "");
  EXPECT_EQ(WorkItemsRefresher(partial, db).configured(), std::vector<std::string>{"jira"});
  partial.set("jira.email", " ");
  EXPECT_TRUE(WorkItemsRefresher(partial, db).configured().empty());

  // An unreadable list body is an empty list; a user record without an id fails.
  gitlab.enqueue(FakeGitLab::kMergeRequests, FakeGitLab::malformedJson());
  EXPECT_EQ(refresher().refresh("gitlab"), "nothing open");
  gitlab.setUser(Json::object());
  EXPECT_EQ(test::failureOf([&] { refresher().refresh("gitlab"); }),
            "GitLab did not say who the signed-in user is.");
  // Details that are not an object read as an empty one.
  db.execute(
      "INSERT INTO work_items (source, kind, key, title, details, fetched_at) VALUES "
      "('gitlab', 'mr', 'a!1', '!1 A', '[1]', '2025-10-06 12:00:00'), "
      "('gitlab', 'mr', 'a!2', '!2 B', 'not json', '2025-10-06 12:00:00')");
  for (const WorkItem& item : loadWorkItems(db)) EXPECT_EQ(item.details, Json::object());
}

}  // namespace
}  // namespace vetrolog::collect

namespace vetrolog::collect {
namespace {

TEST_F(WorkItemsTest, ARunRefreshesTicketsWhateverTheFilterAndOpenWorkOfTheFilteredSources) {
  serveMergeRequests();
  jira.setIssues({jira.assignedIssue("KOMB-1", "Export", "2025-10-05T10:00:00.000+0000",
                                     "In Progress", "indeterminate")});
  test::seedEvent(db, {.source = "gitlab", .type = "push", .title = "x", .ref = "KOMB-1"});
  settings.set("timezone", "UTC");
  settings.set("day_start", "00:00");
  const RunContext run{.settings = settings,
                       .db = db,
                       .makeCollectors = [](const store::Settings&, store::Database&,
                                            std::shared_ptr<store::SecretStore>,
                                            SourceNotice) { return CollectorSet{}; }};
  CollectRequest onlyJira;
  onlyJira.date = "2025-10-06";
  onlyJira.sources = {"jira"};
  core::CollectLog log;
  EXPECT_TRUE(runCollection(run, onlyJira, log));
  EXPECT_EQ(log.text(), "[tickets] 1 title(s) looked up\n[open work] jira: 1 ticket(s)");
  EXPECT_EQ(gitlab.requests().size(), 0u);

  // A failing step makes the run fail; the other steps still run.
  jira.enqueue(FakeJira::kSearch, FakeAnswer(503, "down", "text/plain"), 2);
  core::CollectLog failing;
  EXPECT_FALSE(runCollection(run, {}, failing));
  EXPECT_EQ(failing.text(),
            "[tickets] 0 title(s) looked up\n"
            "[open work] gitlab: 3 mr(s), 2 review(s)\n"
            "[open work] jira: HTTP 503 from " +
                jira.host() + ": down");
}

}  // namespace
}  // namespace vetrolog::collect

namespace vetrolog::collect {
namespace {

TEST_F(WorkItemsTest, APageTokenThatDoesNotMoveOnEndsThePaging) {
  const Json page = {{"issues",
                      {jira.assignedIssue("KOMB-1", "Loop", "2025-10-05T10:00:00.000+0000",
                                          "In Progress", "indeterminate")}},
                     {"nextPageToken", "again"}};
  jira.enqueue(FakeJira::kSearch, FakeAnswer(200, page.dump()), 2);
  EXPECT_EQ(refresher().refresh("jira"), "2 ticket(s)");
  EXPECT_EQ(jira.requestCount(FakeJira::kSearch), 2);
}

}  // namespace
}  // namespace vetrolog::collect
