/*
 * Checks the GitLab client and collector end to end over HTTP against a fake GitLab server. A test
 * loads the fake with events, projects and merge request notes, runs a collector over a time
 * window, then compares the collected events and the requests the fake recorded. Answers put in
 * the fake's queue are served ahead of its normal ones, which is how failures and retries are
 * staged. Request counts add up for as long as a fake lives, so tests that loop over cases build a
 * new fake for each case.
 */
#include "collect/gitlab/gitlab_collector.h"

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

#include "collect/gitlab/gitlab_client.h"
#include "core/http_client.h"
#include "support/collect_all.h"
#include "support/failure.h"
#include "support/fake_gitlab.h"
#include "support/real_http.h"

namespace vetrolog::collect {
namespace {

using core::Instant;
using core::Json;
using namespace std::chrono_literals;
using test::failureOf;
using test::FakeAnswer;
using test::FakeGitLab;

// Real HTTP to the fake GitLab through the curl transport; retry pauses are
// recorded instead of slept.
class GitLabTest : public ::testing::Test {
 protected:
  // Only the fixture's fake is told to demand this token. Fakes that tests build for themselves
  // are not, so a wrong token shows up here and not there.
  void SetUp() override { gitlab.requireToken("glpat-1"); }

  // Gives a new collector on each call, so project details remembered by one window are not
  // carried into the next call of collectTheDay().
  GitLabCollector collector() const {
    return GitLabCollector({gitlab.url(), "glpat-1"}, TicketRefFinder("KOMB, DEVOPS"));
  }
  // The default stop token has no stop source behind it, so collection runs to its end unless a
  // test passes its own.
  static std::vector<CollectedEvent> collect(Collector& collector, const Instant& from,
                                             const Instant& to, std::stop_token stop = {}) {
    return test::collectAll(collector, from, to, stop);
  }
  // The test window: 10 June 2025, UTC.
  std::vector<CollectedEvent> collectTheDay() {
    GitLabCollector gl = collector();
    return collect(gl, kFrom, kTo);
  }

  // The window is half open: an event at exactly kFrom belongs to it, one at exactly kTo does not.
  static inline const Instant kFrom = core::parseServiceTime("2025-06-10T00:00:00Z");
  static inline const Instant kTo = core::parseServiceTime("2025-06-11T00:00:00Z");

  std::vector<std::int64_t> sleeps() const { return http_.sleeps(); }

  FakeGitLab gitlab;

 private:
  test::RealHttp http_;
};

TEST_F(GitLabTest, ClientAddressesTheApiOfTheInstanceAsTyped) {
  // Blanks around the address and slashes at its end must be gone before the API path is added, or
  // the third line of each round would ask for a path such as "//  /api/v4/user".
  for (const std::string& typed :
       {gitlab.url(), "  " + gitlab.url() + "//  ", gitlab.url() + "/"}) {
    const core::HttpClient client = gitlabClient({typed, "glpat-1"});
    EXPECT_EQ(client.url("/user"), gitlab.url() + "/api/v4/user") << typed;
    // If the answer holds no JSON, the lookup goes to a null value and the comparison fails with
    // the typed address in the message, instead of an exception ending the test.
    EXPECT_EQ(client.get("/user").json().value_or(Json())["username"], "mona") << typed;
  }
  const auto requests = gitlab.requests(FakeGitLab::kUser);
  // One request for each spelling. This must be an ASSERT because the lines below index into the
  // list.
  ASSERT_EQ(requests.size(), 3U);
  EXPECT_EQ(requests[0].header("PRIVATE-TOKEN"), "glpat-1");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
}

TEST_F(GitLabTest, ClientTriesTwiceOnServerErrorsAndNeverWaitsOnRateLimits) {
  // One queued 502 meets the first try. The second try gets the normal answer, so the caller sees
  // 200 after two requests and a single recorded pause of 500.
  gitlab.enqueue(FakeGitLab::kUser, FakeAnswer(502, "<html>Bad gateway</html>", "text/html"));
  EXPECT_EQ(gitlabClient({gitlab.url(), "glpat-1"}).get("/user").status, 200);
  EXPECT_EQ(gitlab.requestCount(FakeGitLab::kUser), 2);
  EXPECT_EQ(sleeps(), std::vector<std::int64_t>{500});

  // The count goes from 2 to 3, so a 429 is handed to the caller after one request even though a
  // second would have succeeded.
  gitlab.enqueue(FakeGitLab::kUser, FakeGitLab::rateLimited(30));
  EXPECT_EQ(failureOf([&] {
              gitlabClient({gitlab.url(), "glpat-1"}).get("/user");
            }),
            "HTTP 429 from " + gitlab.host() + ": Retry later");
  EXPECT_EQ(gitlab.requestCount(FakeGitLab::kUser), 3);

  // A refused token is not tried again either: one more request, and the body of the answer is
  // quoted in the error.
  EXPECT_EQ(failureOf([&] {
              gitlabClient({gitlab.url(), "wrong"}).get("/user");
            }),
            "HTTP 401 from " + gitlab.host() + ": {\"message\":\"401 Unauthorized\"}");
  EXPECT_EQ(gitlab.requestCount(FakeGitLab::kUser), 4);
}

}  // namespace
}  // namespace vetrolog::collect

namespace vetrolog::collect {
namespace {

// Differs from the fake's own address on purpose of the checks: a link built from the API address
// instead of the project's web_url would not match.
constexpr const char* kWeb = "https://gitlab.example/acme/app";

// An event of user 7 in project 42 as the event list gives it.
Json glEvent(int id, const std::string& createdAt, Json fields) {
  Json event = {{"id", id},
                {"project_id", 42},
                {"author_id", 7},
                {"created_at", createdAt},
                {"action_name", "opened"}};
  // Keys in fields replace the defaults above, so an action_name of "pushed to" takes the place of
  // "opened", while keys not named keep their default.
  event.update(fields);
  return event;
}

// The default title carries KOMB-3, so a collector that knows the KOMB prefix finds a ticket in
// these events without further setup.
Json mergeRequestEvent(int id, const std::string& createdAt, const std::string& action, int iid,
                       const std::string& title = "Add login KOMB-3") {
  return glEvent(id, createdAt,
                 {{"action_name", action},
                  {"target_type", "MergeRequest"},
                  {"target_iid", iid},
                  {"target_title", title}});
}

// For a comment, target_iid holds the id of the note, and the number of the merge request stands
// in noteable_iid. With iid 5 and noteId 77 the collector must give "!5" in the title and
// "#note_77" in the link; mixing the two up would point at merge request 77.
Json commentOnMergeRequest(int id, const std::string& createdAt, int iid, const std::string& body,
                           int noteId = 900) {
  return glEvent(id, createdAt,
                 {{"action_name", "commented on"},
                  {"target_type", "DiffNote"},
                  {"target_iid", noteId},
                  {"target_title", "Add login KOMB-3"},
                  {"note",
                   {{"id", noteId},
                    {"body", body},
                    {"noteable_type", "MergeRequest"},
                    {"noteable_iid", iid}}}});
}

// The defaults describe a note that can count as a review: a system note by user 7, the author of
// the events. Tests change system or author to get notes that must be passed over.
Json mrNote(int id, const std::string& createdAt, const std::string& body, bool system = true,
            int author = 7) {
  return {{"id", id},
          {"body", body},
          {"created_at", createdAt},
          {"system", system},
          {"author", {{"id", author}, {"username", author == 7 ? "mona" : "other"}}}};
}

class GitLabCollectorTest : public GitLabTest {
 protected:
  // The base SetUp must still be called, since overriding it would otherwise drop the token check.
  void SetUp() override {
    GitLabTest::SetUp();
    gitlab.setProject(42, {{"id", 42}, {"web_url", kWeb}, {"path_with_namespace", "acme/app"}});
  }
};

TEST_F(GitLabCollectorTest, AsksOneDayWiderAndKeepsTheExactWindow) {
  // Event 2 lies exactly on the start and is kept, event 4 exactly on the end and is dropped.
  // Event 5 reads 02:00 at offset +02:00, which is midnight UTC and so also the end; comparing its
  // text or local hour would give another result.
  gitlab.setEvents({mergeRequestEvent(1, "2025-06-09T12:00:00Z", "opened", 1),
                    mergeRequestEvent(2, "2025-06-10T00:00:00.000Z", "opened", 2),
                    mergeRequestEvent(3, "2025-06-10T23:59:59+00:00", "opened", 3),
                    mergeRequestEvent(4, "2025-06-11T00:00:00Z", "opened", 4),
                    mergeRequestEvent(5, "2025-06-11T02:00:00+02:00", "opened", 5)});
  const auto events = collectTheDay();
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(events[0].externalId, "2");
  EXPECT_EQ(events[1].externalId, "3");

  const auto requests = gitlab.requests(FakeGitLab::kEvents);
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].path, "/api/v4/events");
  // The dates asked for lie one day outside the window on both sides, 9 June for a start on the
  // 10th and 12 June for an end on the 11th. The list may therefore return too much, and the exact
  // cut is made on the timestamps.
  EXPECT_EQ(requests[0].param("after"), "2025-06-09");
  EXPECT_EQ(requests[0].param("before"), "2025-06-12");
  EXPECT_EQ(requests[0].param("per_page"), "100");
  EXPECT_EQ(requests[0].param("page"), "1");
  EXPECT_EQ(requests[0].param("sort"), "asc");
  EXPECT_EQ(requests[0].header("PRIVATE-TOKEN"), "glpat-1");
}

TEST_F(GitLabCollectorTest, PagesUntilAShortPageAndAtMostFiftyAndFetchesEachProjectOnce) {
  struct Case {
    int events;
    int requests;
    std::size_t collected;
  };
  // A page holds 100 events. With 99 the first page is short and ends the search; with 100 it is
  // full, so a second, empty page is needed to know. With 5001 the limit of 50 pages stops at 5000
  // and the last event is left out.
  for (const Case& c : {Case{99, 1, 99}, Case{100, 2, 100}, Case{5001, 50, 5000}}) {
    FakeGitLab fake;
    fake.setProject(42, {{"web_url", kWeb}, {"path_with_namespace", "acme/app"}});
    // Project 43 has no details to offer, yet its events still count towards the collected total.
    fake.setProject(43, {});
    std::vector<Json> events;
    for (int i = 0; i < c.events; ++i) {
      Json event = mergeRequestEvent(i + 1, "2025-06-10T08:00:00Z", "opened", i + 1);
      // Events alternate between the two projects, so a collector that kept only the latest
      // project would have to ask again for nearly every event.
      event["project_id"] = i % 2 == 0 ? 42 : 43;
      events.push_back(std::move(event));
    }
    fake.setEvents(std::move(events));
    GitLabCollector gl({fake.url(), "glpat-1"}, TicketRefFinder(""));
    EXPECT_EQ(collect(gl, kFrom, kTo).size(), c.collected) << c.events;
    const auto requests = fake.requests(FakeGitLab::kEvents);
    EXPECT_EQ(static_cast<int>(requests.size()), c.requests) << c.events;
    // Pages are numbered from 1 without gaps, so the last page asked for equals the number of
    // requests.
    EXPECT_EQ(requests.back().param("page"), std::to_string(c.requests)) << c.events;
    // A second window of the same instance asks for no project again.
    collect(gl, kFrom, kTo);
    // Two requests for two projects, over both windows. Project 43 is remembered too, although its
    // answer held nothing useful.
    EXPECT_EQ(fake.requestCount(FakeGitLab::kProject), 2) << c.events;
  }
}

TEST_F(GitLabCollectorTest, MapsEveryKindOfEvent) {
  gitlab.setProject(43, Json::object());  // a project GitLab tells nothing about
  const std::string at = "2025-06-10T09:00:00Z";
  // The opening words take 29 characters, so the body has 149. The expected detail below keeps the
  // first 120, which is 29 plus 91 of the x, and adds "...".
  const std::string longBody = "Should this retry on KOMB-4? " + std::string(120, 'x');
  struct Case {
    const char* what;
    Json event;
    std::optional<std::string> type;  // none: skipped
    std::string title;
    std::optional<std::string> url;
    std::optional<std::string> detail;
    std::optional<std::string> ref;
  };
  Json unknownProject = mergeRequestEvent(0, at, "opened", 8, "Tidy");
  unknownProject["project_id"] = 43;
  // The expected refs show where a ticket is looked for. A push finds KOMB-12 in its lower-case
  // branch name. A merge request comment takes KOMB-3 from the title although its body names
  // KOMB-4, while the issue comment falls back to DEVOPS-7 in the body because its title has none.
  // Approvals are skipped here because reviews are read from notes, and these fakes have none.
  const std::vector<Case> cases = {
      {"push with a commit title",
       glEvent(0, at,
               {{"action_name", "pushed to"},
                {"push_data",
                 {{"ref", "feature/komb-12-login"},
                  {"commit_count", 3},
                  {"commit_title", "Check the password"}}}}),
       "push", "Check the password", std::string(kWeb) + "/-/commits/feature/komb-12-login",
       "3 commit(s) on feature/komb-12-login", "KOMB-12"},
      {"push without commits or title",
       glEvent(0, at,
               {{"action_name", "pushed new"},
                {"push_data", {{"ref", "main"}, {"commit_count", 0}, {"commit_title", nullptr}}}}),
       "push", "Pushed to main", std::string(kWeb) + "/-/commits/main", "main", std::nullopt},
      {"branch removed",
       glEvent(0, at,
               {{"action_name", "removed"}, {"push_data", {{"ref", "old"}, {"commit_count", 0}}}}),
       "push", "Deleted old", std::string(kWeb) + "/-/commits/old", "old", std::nullopt},
      {"merge request opened", mergeRequestEvent(0, at, "opened", 5), "mr_opened",
       "!5 Add login KOMB-3", std::string(kWeb) + "/-/merge_requests/5", std::nullopt, "KOMB-3"},
      {"merge request merged", mergeRequestEvent(0, at, "accepted", 5), "mr_merged",
       "!5 Add login KOMB-3", std::string(kWeb) + "/-/merge_requests/5", std::nullopt, "KOMB-3"},
      {"merge request approved",
       mergeRequestEvent(0, at, "approved", 5),
       std::nullopt,
       "",
       {},
       {},
       {}},
      {"merge request of a project without web address", unknownProject, "mr_opened", "!8 Tidy",
       std::nullopt, std::nullopt, std::nullopt},
      {"issue closed",
       glEvent(0, at,
               {{"action_name", "closed"},
                {"target_type", "Issue"},
                {"target_iid", 9},
                {"target_title", "Crash on start"}}),
       "issue_closed", "#9 Crash on start", std::string(kWeb) + "/-/issues/9", std::nullopt,
       std::nullopt},
      {"comment on a merge request", commentOnMergeRequest(0, at, 5, longBody, 77), "comment",
       "!5 Add login KOMB-3", std::string(kWeb) + "/-/merge_requests/5#note_77",
       "Should this retry on KOMB-4? " + std::string(91, 'x') + "...", "KOMB-3"},
      {"comment on an issue",
       glEvent(0, at,
               {{"action_name", "commented on"},
                {"target_type", "Note"},
                {"target_iid", 78},
                {"target_title", "Crash on start"},
                {"note",
                 {{"id", 78},
                  {"body", "Seen in DEVOPS-7"},
                  {"noteable_type", "Issue"},
                  {"noteable_iid", 9}}}}),
       "comment", "#9 Crash on start", std::string(kWeb) + "/-/issues/9#note_78",
       "Seen in DEVOPS-7", "DEVOPS-7"},
      {"milestone",
       glEvent(0, at, {{"target_type", "Milestone"}, {"target_iid", 2}, {"target_title", "v2"}}),
       std::nullopt,
       "",
       {},
       {},
       {}},
      {"no target", glEvent(0, at, {{"action_name", "joined"}}), std::nullopt, "", {}, {}, {}},
  };
  for (const Case& c : cases) {
    FakeGitLab fake;
    fake.setProject(42, {{"web_url", kWeb}, {"path_with_namespace", "acme/app"}});
    fake.setProject(43, Json::object());
    Json event = c.event;
    // Replaces the 0 used in the table, so every case can expect the same external id, given as
    // text.
    event["id"] = 4711;
    fake.setEvents({event});
    GitLabCollector gl({fake.url(), "glpat-1"}, TicketRefFinder("KOMB, DEVOPS"));
    const auto events = collect(gl, kFrom, kTo);
    // Skipped kinds must leave here, since the checks below read both the first event and the
    // expected type.
    if (!c.type) {
      EXPECT_TRUE(events.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(events.size(), 1U) << c.what;
    const CollectedEvent& e = events[0];
    EXPECT_EQ(e.source, "gitlab") << c.what;
    EXPECT_EQ(e.externalId, "4711") << c.what;
    EXPECT_EQ(e.type, *c.type) << c.what;
    EXPECT_EQ(e.occurredAt, core::parseServiceTime(at)) << c.what;
    EXPECT_EQ(e.title, c.title) << c.what;
    EXPECT_EQ(e.url, c.url) << c.what;
    EXPECT_EQ(e.detail, c.detail) << c.what;
    EXPECT_EQ(e.ref, c.ref) << c.what;
    // The project name and the link come from the same project answer, so in these cases an event
    // has both or neither.
    EXPECT_EQ(e.project, c.url ? std::optional<std::string>("acme/app") : std::nullopt) << c.what;
    EXPECT_EQ(e.raw.json(), event) << c.what;
    EXPECT_FALSE(e.endedAt) << c.what;
  }
}

TEST_F(GitLabCollectorTest, ReviewsComeFromTheNotesOfEachMergeRequestReadOnceNewestFirst) {
  // Three events name merge request 5, which must still be read only once. Merge request 7 was
  // merely opened, so its notes are not asked for.
  gitlab.setEvents({commentOnMergeRequest(1, "2025-06-10T09:00:00Z", 5, "Why?", 901),
                    commentOnMergeRequest(2, "2025-06-10T09:30:00Z", 5, "Ok.", 902),
                    mergeRequestEvent(3, "2025-06-10T10:00:00Z", "approved", 5),
                    mergeRequestEvent(4, "2025-06-10T11:00:00Z", "approved", 6, "Drop KOMB-8"),
                    mergeRequestEvent(5, "2025-06-10T12:00:00Z", "opened", 7)});
  // Only 501 is a review by user 7 inside the window. 502 is by user 8, 503 is worded like a
  // review but typed by a person, 504 falls on the excluded end, and 505 is a plain comment.
  std::vector<Json> notes = {
      mrNote(501, "2025-06-10T10:00:00Z", "approved this merge request"),
      mrNote(502, "2025-06-10T10:05:00Z", "requested changes", true, 8),
      mrNote(503, "2025-06-10T10:06:00Z", "Requested changes: please split it", false),
      mrNote(504, "2025-06-11T00:00:00Z", "approved this merge request"),
      mrNote(505, "2025-06-10T09:00:00Z", "Why?", false),
  };
  // Older notes than the window fill more than a page: none of them is read past the first.
  for (int i = 0; i < 150; ++i)
    notes.push_back(mrNote(600 + i, "2025-06-0" + std::to_string(1 + i % 9) + "T10:00:00Z",
                           "approved this merge request"));
  // These 155 notes would need two pages of 100. The first already reaches notes from before 10
  // June, and with the newest first nothing later can matter, so page 2 is not requested.
  gitlab.setNotes(42, 5, notes);
  // Upper case on purpose of the match: the wording of a review is recognised whatever its case.
  gitlab.setNotes(42, 6, {mrNote(701, "2025-06-10T11:00:00Z", "REQUESTED CHANGES")});
  const auto events = collectTheDay();

  ASSERT_EQ(events.size(), 5U);  // two comments, one opened, two reviews
  EXPECT_EQ(events[2].type, "mr_opened");
  // Reviews follow the events of the list regardless of time: this approval of 10:00 comes after
  // the opening of 12:00.
  const CollectedEvent& approved = events[3];
  EXPECT_EQ(approved.type, "review");
  // The prefix keeps ids of notes apart from ids of events, which are plain numbers.
  EXPECT_EQ(approved.externalId, "note-501");
  EXPECT_EQ(approved.detail, "approved");
  EXPECT_EQ(approved.title, "!5 Add login KOMB-3");
  EXPECT_EQ(approved.url, std::string(kWeb) + "/-/merge_requests/5#note_501");
  EXPECT_EQ(approved.project, "acme/app");
  EXPECT_EQ(approved.ref, "KOMB-3");
  EXPECT_EQ(approved.occurredAt, core::parseServiceTime("2025-06-10T10:00:00Z"));
  // The raw data is the note itself, not the approval event that led to it.
  EXPECT_EQ(approved.raw.json(), notes[0]);
  EXPECT_EQ(events[4].externalId, "note-701");
  EXPECT_EQ(events[4].detail, "changes_requested");
  EXPECT_EQ(events[4].title, "!6 Drop KOMB-8");

  const auto scans = gitlab.requests(FakeGitLab::kNotes);
  ASSERT_EQ(scans.size(), 2U);
  EXPECT_EQ(scans[0].path, "/api/v4/projects/42/merge_requests/5/notes");
  EXPECT_EQ(scans[0].param("sort"), "desc");
  EXPECT_EQ(scans[0].param("order_by"), "created_at");
  EXPECT_EQ(scans[0].param("per_page"), "100");
  EXPECT_EQ(scans[0].param("page"), "1");
  EXPECT_EQ(scans[1].path, "/api/v4/projects/42/merge_requests/6/notes");
  // Both merge requests and all the events share project 42, so one lookup serves them all.
  EXPECT_EQ(gitlab.requestCount(FakeGitLab::kProject), 1);
}

TEST_F(GitLabCollectorTest, AnUnreadableMergeRequestGivesNoReviewAndNoError) {
  gitlab.setEvents({mergeRequestEvent(1, "2025-06-10T09:00:00Z", "approved", 5),
                    mergeRequestEvent(2, "2025-06-10T09:00:00Z", "approved", 6),
                    mergeRequestEvent(3, "2025-06-10T10:00:00Z", "opened", 7)});
  // Merge request 5 answers 500 twice; 6 has no notes on the fake (404).
  gitlab.setNotes(42, 5, {mrNote(701, "2025-06-10T11:00:00Z", "approved this merge request")});
  // The queue belongs to the endpoint, not to a merge request, so this relies on 5 being read
  // before 6. Two answers use up both tries; the approval stored above would appear only if a
  // third were made.
  gitlab.enqueue(FakeGitLab::kNotes, FakeAnswer(500, R"({"message":"500 Internal Server Error"})"),
                 2);
  const auto events = collectTheDay();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].type, "mr_opened");
  // The server error was tried twice, the 404 once.
  EXPECT_EQ(gitlab.requestCount(FakeGitLab::kNotes), 3);
  EXPECT_EQ(sleeps(), std::vector<std::int64_t>{500});
}

TEST_F(GitLabCollectorTest, FailuresOfTheEventListOrAProjectEndTheWindow) {
  struct Case {
    const char* what;
    const char* endpoint;
    FakeAnswer answer;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"refused token", FakeGitLab::kEvents, FakeGitLab::unauthorized(),
       "HTTP 401 from {host}: {\"message\":\"401 Unauthorized\"}"},
      {"server error", FakeGitLab::kEvents, FakeAnswer(503, "upstream busy", "text/plain"),
       "HTTP 503 from {host}: upstream busy"},
      {"project gone", FakeGitLab::kProject, FakeGitLab::notFound("Project"),
       "HTTP 404 from {host}: {\"message\":\"404 Project Not Found\"}"},
  };
  for (const Case& c : cases) {
    FakeGitLab fake;
    fake.setProject(42, {{"web_url", kWeb}});
    fake.setEvents({mergeRequestEvent(1, "2025-06-10T09:00:00Z", "opened", 5)});
    // Queued twice so that a retried 503 meets the same failure again. The 401 and 404 need only
    // the first.
    fake.enqueue(c.endpoint, c.answer, 2);
    GitLabCollector gl({fake.url(), "glpat-1"}, TicketRefFinder(""));
    std::string message = c.message;
    // The host is known only once the fake exists, so the table holds a mark of 6 characters that
    // is swapped here.
    message.replace(message.find("{host}"), 6, fake.host());
    // Unlike unreadable notes, these failures leave collect() as an exception, so a window is not
    // mistaken for one with no events.
    EXPECT_EQ(failureOf([&] { collect(gl, kFrom, kTo); }), message) << c.what;
  }

  // A malformed answer reads as an empty page; an unreadable date fails.
  gitlab.enqueue(FakeGitLab::kEvents, FakeGitLab::malformedJson());
  EXPECT_TRUE(collectTheDay().empty());
  gitlab.enqueue(
      FakeGitLab::kEvents,
      FakeAnswer(200, Json::array({glEvent(1, "yesterday-ish", Json::object())}).dump()));
  EXPECT_EQ(failureOf([&] { collectTheDay(); }), "Unreadable date \"yesterday-ish\".");
}

TEST_F(GitLabCollectorTest, AStopEndsAStalledRequestAtOnce) {
  // One event is needed to make the collector look up its project, the request that stalls.
  gitlab.setEvents({mergeRequestEvent(1, "2025-06-10T09:00:00Z", "opened", 5)});
  gitlab.stallNext(FakeGitLab::kProject);
  GitLabCollector gl = collector();
  std::stop_source stop;
  std::jthread stopper([&] {
    // The event list is request 1 and the stalled project lookup is request 2. Waiting for both
    // ensures the stop arrives while a request is under way, not before collection begins.
    gitlab.waitForRequests(2);
    stop.request_stop();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(failureOf([&] { collect(gl, kFrom, kTo, stop.get_token()); }), "Request cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST(GitLabCollector, IsConfiguredWithAnAddressAndAToken) {
  const TicketRefFinder refs("");
  EXPECT_TRUE(GitLabCollector({"https://gitlab.com", "glpat-1"}, refs).isConfigured());
  // A token of blanks counts as no token.
  EXPECT_FALSE(GitLabCollector({"https://gitlab.com", " "}, refs).isConfigured());
  EXPECT_FALSE(GitLabCollector({"", "glpat-1"}, refs).isConfigured());
  // The source name is available even when nothing is configured.
  EXPECT_EQ(GitLabCollector({"", ""}, refs).source(), "gitlab");
}

}  // namespace
}  // namespace vetrolog::collect
