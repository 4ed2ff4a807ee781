// The stand-up plan and its text, from open work items and the day's events.

#include "ui/standup.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "collect/work_items.h"
#include "core/clock.h"
#include "core/text.h"
#include "core/time.h"
#include "support/day_fixture.h"
#include "ui/day_page_model.h"

namespace vetrolog::ui {
namespace {

using collect::StoredEvent;
using collect::WorkItem;
using core::Json;

core::Instant at(const std::string& stored) {
  return core::fromStoredTime(stored);
}

void setNow(const std::string& stored) {
  const auto now = at(stored).toSystemTime();
  core::setClock([now] { return now; });
}

WorkItem ticket(std::string key, std::string title, std::string status, std::string category,
                std::optional<std::string> since = {}, bool epic = false) {
  WorkItem item;
  item.source = "jira";
  item.kind = "ticket";
  item.ref = key;
  item.key = std::move(key);
  item.title = std::move(title);
  item.status = std::move(status);
  if (since) item.since = at(*since);
  item.details = {{"category", category}, {"epic", epic}};
  item.fetchedAt = at("2025-10-06 08:00:00");
  return item;
}

// An own merge request; `title` begins with "!iid ".
WorkItem ownRequest(std::string title, std::optional<std::string> ref, Json details,
                    std::optional<std::string> status = {},
                    std::optional<std::string> since = "2025-10-06 07:00:00") {
  WorkItem item;
  item.source = "gitlab";
  item.kind = "mr";
  item.key = "grp/app" + core::textBefore(title, " ");
  item.ref = std::move(ref);
  item.title = std::move(title);
  item.status = std::move(status);
  if (since) item.since = at(*since);
  item.details = std::move(details);
  item.fetchedAt = at("2025-10-06 08:00:00");
  return item;
}

WorkItem reviewRequest(std::string title, std::optional<std::string> author,
                       std::optional<std::string> ref = {}) {
  WorkItem item;
  item.source = "gitlab";
  item.kind = "review";
  item.key = "grp/web" + core::textBefore(title, " ");
  item.ref = std::move(ref);
  item.title = std::move(title);
  item.details = author ? Json{{"author", *author}} : Json{{"author", nullptr}};
  item.fetchedAt = at("2025-10-06 08:00:00");
  return item;
}

StoredEvent event(std::string source, std::string type, std::optional<std::string> ref) {
  StoredEvent stored;
  stored.source = std::move(source);
  stored.type = std::move(type);
  stored.ref = std::move(ref);
  stored.title = "Some work";
  return stored;
}

// The plan's part of the stand-up text.
std::string planText(const std::vector<StoredEvent>& events, const std::vector<WorkItem>& items,
                     const std::string& now = "2025-10-06 12:00:00") {
  return standupText("Today", {}, buildStandupPlan(events, items, at(now)));
}

const Json kPlainRequest = {{"draft", false},
                            {"conflicts", false},
                            {"pipeline", "success"},
                            {"approvals", 0},
                            {"reviewers", {"ana"}}};

Json with(Json details, const Json& changes) {
  details.update(changes);
  return details;
}

TEST(StandupPlan, TheWorkedExampleReadsLineByLine) {
  test::DayContext app;
  test::seedEvent(app.db, {.source = "gitlab",
                           .type = "push",
                           .at = "09:10",
                           .title = "feat(billing): add export",
                           .project = "grp/app",
                           .ref = "KOMB-12",
                           .detail = "3 commit(s) on KOMB-12-export",
                           .raw = {{"push_data",
                                    {{"action", "pushed"},
                                     {"ref_type", "branch"},
                                     {"ref", "KOMB-12-export"},
                                     {"commit_count", 3},
                                     {"commit_title", "feat(billing): add export"}}}}});
  test::seedEvent(app.db, {.source = "gitlab",
                           .type = "mr_opened",
                           .at = "10:02",
                           .title = "!45 KOMB-12 Add export",
                           .project = "grp/app",
                           .ref = "KOMB-12"});
  test::seedEvent(app.db, {.source = "github",
                           .type = "review",
                           .at = "11:30",
                           .title = "#7 Fix login",
                           .project = "org/app",
                           .detail = "approved"});
  test::seedEvent(app.db, {.source = "github",
                           .type = "review",
                           .at = "12:00",
                           .title = "#9 Update docs",
                           .project = "org/web",
                           .detail = "commented"});
  test::seedEvent(app.db, {.source = "github",
                           .type = "comment",
                           .at = "12:05",
                           .title = "#9 Update docs",
                           .project = "org/web"});
  test::seedEvent(app.db, {.source = "teams",
                           .type = "meeting",
                           .at = "14:00",
                           .end = "2025-10-03 15:00:00",
                           .title = "Sprint review"});
  test::seedEvent(app.db, {.source = "teams",
                           .type = "meeting",
                           .at = "09:00",
                           .end = "2025-10-03 09:15:00",
                           .title = "Daily standup"});
  app.db.execute(
      "INSERT INTO tickets (key, summary, fetched_at) VALUES ('KOMB-12', 'Add export', "
      "'2025-10-03 20:00:00')");
  app.db.execute(
      "INSERT INTO work_items (source, kind, key, ref, title, status, url, since, details, "
      "fetched_at) VALUES "
      "('gitlab', 'mr', 'grp/app!45', 'KOMB-12', '!45 KOMB-12 Add export', 'mergeable', NULL, "
      "'2025-10-03 10:02:00', "
      "'{\"draft\":false,\"conflicts\":false,\"pipeline\":\"failed\",\"approvals\":0,"
      "\"reviewers\":[\"ana\"]}', '2025-10-04 07:55:00'), "
      "('gitlab', 'review', 'grp/web!51', NULL, '!51 Fix typo', 'mergeable', NULL, "
      "'2025-10-02 10:00:00', '{\"author\":\"Release Bot\"}', '2025-10-04 07:55:00'), "
      "('jira', 'ticket', 'KOMB-12', 'KOMB-12', 'Add export', 'In Progress', NULL, "
      "'2025-10-03 13:05:00', '{\"category\":\"indeterminate\",\"epic\":false}', "
      "'2025-10-04 07:56:00')");

  setNow("2025-10-04 09:00:00");  // Saturday: Friday is yesterday
  const DayPageModel model = buildDayPageModel(app.db, app.context.settings, {});
  core::setClock({});
  EXPECT_EQ(model.dayLabel, "Yesterday");
  EXPECT_EQ(model.summaryText,
            "Yesterday:\n"
            "- Billing \u00b7 KOMB-12 Add export: 3 commits, MR !45 opened\n"
            "Code Reviews\n"
            "  - Fix login (app): approved\n"
            "  - Update docs (web): commented (1 comment)\n"
            "- Meetings: Sprint review (1h)\n"
            "\n"
            "To do:\n"
            "- KOMB-12 Add export: In Progress, MR !45 in review\n"
            "- MR !51 Fix typo: review requested by Release Bot\n"
            "\n"
            "Blockers:\n"
            "- KOMB-12 MR !45 Add export: pipeline failed");
  ASSERT_TRUE(model.plan);
  EXPECT_EQ(model.plan->fetchedAt, at("2025-10-04 07:55:00"));
  for (const SummaryLine& line : model.plan->todo) EXPECT_TRUE(line.keys.empty());
}

TEST(StandupPlan, WithoutWorkItemsThereIsNoPlan) {
  EXPECT_FALSE(
      buildStandupPlan({event("gitlab", "push", "KOMB-1")}, {}, at("2025-10-06 12:00:00")));
  EXPECT_EQ(standupText("Today", {}, std::nullopt), "");
  // Work items with nothing to list still make a plan: no blocker is news too.
  EXPECT_EQ(planText({}, {ticket("KOMB-1", "Later", "To Do", "new")}), "Blockers: none");
}

struct PlanCase {
  const char* name;
  std::vector<StoredEvent> events;
  std::vector<WorkItem> items;
  std::string expected;
  std::string now = "2025-10-06 12:00:00";
};

TEST(StandupPlan, ListsTicketsRequestsAndBlockers) {
  const std::vector<PlanCase> cases{
      {"a ticket to do without work on it is left out; code work on its branch lists it first",
       {event("gitlab", "push", "KOMB-2"), event("github", "review", "KOMB-3"),
        event("gitlab", "comment", "KOMB-3"), event("jira", "transition", "KOMB-3")},
       {ticket("KOMB-1", "Newest in progress", "In Progress", "indeterminate",
               "2025-10-06 09:00:00"),
        ticket("KOMB-2", "Touched today", "To Do", "new", "2025-09-01 09:00:00"),
        ticket("KOMB-3", "Only reviewed", "To Do", "new", "2025-10-06 10:00:00"),
        ticket("KOMB-4", "Undated in progress", "In Progress", "indeterminate"),
        ticket("KOMB-5", "Older in progress", "In Review", "indeterminate", "2025-10-01 09:00:00")},
       "To do:\n- KOMB-2 Touched today: To Do\n- KOMB-1 Newest in progress: In Progress\n"
       "- KOMB-5 Older in progress: In Review\n- KOMB-4 Undated in progress: In Progress\n\n"
       "Blockers: none"},
      {"a ticket with an own request is listed with each request's state",
       {},
       {ticket("KOMB-7", "Export", "To Do", "new"),
        ownRequest("!3 KOMB-7 Export csv", "KOMB-7", with(kPlainRequest, {{"draft", true}})),
        ownRequest("!4 KOMB-7 Export pdf", "KOMB-7", with(kPlainRequest, {{"approvals", 1}})),
        ownRequest("!5 Tidy up", std::nullopt, kPlainRequest),
        ownRequest("!6 KOMB-9: Other ticket", "KOMB-9", kPlainRequest),
        reviewRequest("!51 Fix typo", std::nullopt),
        reviewRequest("!52 feat(ui): New button", "Ana", "KOMB-8")},
       "To do:\n- KOMB-7 Export: To Do, MR !3 in draft, MR !4 approved\n"
       "- Tidy up: MR !5 in review\n- KOMB-9 Other ticket: MR !6 in review\n"
       "- MR !51 Fix typo: review requested\n- KOMB-8 MR !52 New button: review requested by Ana"
       "\n\nBlockers: none"},
      {"epics are never to do, but a blocked one is a blocker",
       {event("gitlab", "push", "KOMB-20")},
       {ticket("KOMB-20", "Big epic", "In Progress", "indeterminate", {}, true),
        ticket("KOMB-21", "Stuck epic", "BLOCKED by legal", "indeterminate", {}, true),
        ticket("KOMB-22", "Waiting", "Blocked", "indeterminate")},
       "To do:\n- KOMB-22 Waiting: Blocked\n\nBlockers:\n- KOMB-21 Stuck epic: BLOCKED by legal\n"
       "- KOMB-22 Waiting: Blocked"},
      {"the merge status, the pipeline and conflicts block, in that order",
       {},
       {ownRequest("!10 Rebase", {}, with(kPlainRequest, {{"pipeline", "failed"}}), "need_rebase"),
        ownRequest("!11 Conflicts", {}, with(kPlainRequest, {{"conflicts", true}}), "mergeable"),
        ownRequest("!12 Both", {}, with(kPlainRequest, {{"conflicts", true}}), "conflict"),
        ownRequest("!13 Changes", {}, kPlainRequest, "requested_changes"),
        ownRequest("!14 Talk", {}, with(kPlainRequest, {{"draft", true}}),
                   "discussions_not_resolved")},
       "To do:\n- Rebase: MR !10 in review\n- Conflicts: MR !11 in review\n"
       "- Both: MR !12 in review\n- Changes: MR !13 in review\n- Talk: MR !14 in draft\n\n"
       "Blockers:\n- MR !10 Rebase: pipeline failed, rebase needed\n"
       "- MR !11 Conflicts: conflicts to resolve\n- MR !12 Both: conflicts to resolve\n"
       "- MR !13 Changes: changes requested\n- MR !14 Talk: unresolved discussions"},
      {"missing details count as absent and titles are cut to 70 characters",
       {},
       {ownRequest("!15 " + std::string(80, 'x'), {}, Json::object(), std::nullopt, std::nullopt)},
       "To do:\n- " + std::string(70, 'x') + "\u2026: MR !15 in review\n\nBlockers: none"},
  };
  for (const PlanCase& test : cases) {
    EXPECT_EQ(planText(test.events, test.items, test.now), test.expected) << test.name;
  }
}

TEST(StandupPlan, AnUnapprovedRequestBlocksAfterTwoWorkingDaysOfWaiting) {
  struct WaitCase {
    const char* now;
    Json details;
    std::string expected;  // the blocker phrases
  };
  const Json lonely = with(kPlainRequest, {{"reviewers", Json::array()}});
  // Opened on Friday 3 October 2025 at 10:00 UTC.
  const std::vector<WaitCase> cases{
      {"2025-10-06 09:59:00", lonely, ""},
      {"2025-10-06 10:01:00", lonely,
       "waiting for review for 2 working days (no reviewer assigned)"},
      {"2025-10-06 10:01:00", kPlainRequest, "waiting for review for 2 working days"},
      {"2025-10-08 10:01:00", with(lonely, {{"reviewers", nullptr}}),
       "waiting for review for 4 working days (no reviewer assigned)"},
      {"2025-10-13 10:01:00", with(lonely, {{"draft", true}}), ""},
      {"2025-10-13 10:01:00", with(lonely, {{"approvals", 2}}), ""},
      {"2025-10-13 10:01:00", with(lonely, {{"pipeline", "failed"}}), "pipeline failed"},
  };
  for (const WaitCase& test : cases) {
    const WorkItem request =
        ownRequest("!7 Wait", {}, test.details, "mergeable", "2025-10-03 10:00:00");
    const std::vector<std::string> phrases = mergeRequestBlockers(request, at(test.now));
    std::string joined;
    for (const std::string& phrase : phrases) joined += (joined.empty() ? "" : ", ") + phrase;
    EXPECT_EQ(joined, test.expected) << test.now << " " << test.details.dump();
  }
  // In any zone the days are counted in UTC.
  const WorkItem request = ownRequest("!7 Wait", {}, lonely, "mergeable", "2025-10-03 10:00:00");
  EXPECT_EQ(mergeRequestBlockers(
                request, at("2025-10-06 10:01:00").toZone(core::Zone("Pacific/Kiritimati"))),
            mergeRequestBlockers(request, at("2025-10-06 10:01:00")));
}

TEST(StandupText, DigestSectionsTopicsKeysAndMeetings) {
  DayDigest digest;
  digest.sections = {
      {"Billing", {{"KOMB-1", "Export: 2 commits", {}}}},
      {std::nullopt, {{std::nullopt, "Fix build (app): 1 commit", {}}}},
      {"Api",
       {{"KOMB-2", "Timeout: reviewed", {}},
        {std::nullopt, "Created 2 tickets: Login, Logout", {"KOMB-3", "KOMB-4"}}}},
      {std::nullopt, {{std::nullopt, "Tidy: 1 commit", {}}, {"KOMB-5", "Docs: 1 comment", {}}}},
  };
  digest.meetings = {{std::nullopt, "Planning (1h)", {}},
                     {std::nullopt, "Call with Bo (30 min)", {}}};
  EXPECT_EQ(standupText("Friday 3 October", digest, std::nullopt),
            "Friday 3 October:\n"
            "- Billing \u00b7 KOMB-1 Export: 2 commits\n"
            "- Fix build (app): 1 commit\n"
            "Api\n"
            "  - KOMB-2 Timeout: reviewed\n"
            "  - Created 2 tickets: Login, Logout (KOMB-3, KOMB-4)\n"
            "Other\n"
            "  - Tidy: 1 commit\n"
            "  - KOMB-5 Docs: 1 comment\n"
            "- Meetings: Planning (1h), Call with Bo (30 min)");
  // Meetings alone make a digest; a plan alone makes a text of its own.
  EXPECT_EQ(standupText("Today", {{}, {{std::nullopt, "Planning (1h)", {}}}}, std::nullopt),
            "Today:\n- Meetings: Planning (1h)");
  EXPECT_EQ(standupText("Today", {}, StandupPlan{{{"KOMB-1", "Export: To Do", {}}}, {}, {}}),
            "To do:\n- KOMB-1 Export: To Do\n\nBlockers: none");
}

}  // namespace
}  // namespace vetrolog::ui
