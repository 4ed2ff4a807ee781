#include "ui/timeline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/stored_events.h"
#include "ui/day_page_markup.h"
#include "ui/html.h"

namespace vetrolog::ui {
namespace {

using collect::StoredEvent;
using test::EventFixture;

const DayClock kUtc{core::Zone::utc(), "00:00"};

std::vector<std::string> toneNames(const std::vector<Shade>& shades) {
  std::vector<std::string> names;
  for (const Shade& shade : shades) names.push_back(shade.tone.name() + (shade.joined ? "j" : ""));
  return names;
}

std::vector<std::size_t> runSizes(const std::vector<EventRun>& runs) {
  std::vector<std::size_t> sizes;
  for (const EventRun& run : runs) sizes.push_back(run.size());
  return sizes;
}

std::vector<std::string> pieces(const SubLine& sub) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < sub.size(); ++i) out.emplace_back(sub.piece(i));
  return out;
}

TEST(Timeline, ConsecutivePushesToOneBranchFoldIntoOneRow) {
  EventFixture f;
  std::vector<StoredEvent> events = {f.gitlabPush("09:10", "feature/x", 2),
                                     f.gitlabPush("09:25", "feature/x", 0),
                                     f.gitlabPush("09:40", "feature/x", 3)};
  events[0].highlighted = true;
  events[2].highlighted = true;

  const std::vector<TimelineRow> rows = buildTimeline(events, kUtc, {});

  ASSERT_EQ(rows.size(), 1u);
  const TimelineRow& row = rows[0];
  EXPECT_EQ(row.time, "09:10");
  EXPECT_EQ(row.tool, "gitlab");
  EXPECT_EQ(row.action, "push \u00d73");
  EXPECT_EQ(row.title, "Pushed to feature/x");
  EXPECT_EQ(
      row.subLine.text(),
      "3 pushes \u00b7 5 commits \u00b7 on feature/x \u00b7 09:10 \u2192 09:40 \u00b7 grp/app");
  EXPECT_EQ(pieces(row.subLine), (std::vector<std::string>{"3 pushes", "5 commits", "on feature/x",
                                                           "09:10 \u2192 09:40", "grp/app"}));
  EXPECT_EQ(tooltipOf(row),
            "09:10 Pushed to feature/x\n09:25 Pushed to feature/x\n09:40 Pushed to feature/x");
  EXPECT_EQ(row.ids, (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_FALSE(row.checked) << "one of the three pushes is not highlighted";
  EXPECT_EQ(row.ids.size(), 3u);

  events[1].highlighted = true;
  EXPECT_TRUE(buildTimeline(events, kUtc, {})[0].checked);
}

TEST(Timeline, RowIdsHoldOneIdInPlaceAndMoreInAList) {
  for (const std::vector<std::int64_t>& ids :
       {std::vector<std::int64_t>{}, {7}, {7, 8}, {7, 8, 9, 10}}) {
    RowIds row;
    row.reserve(ids.size());
    for (const std::int64_t id : ids) row.push_back(id);
    EXPECT_EQ(row, ids);
    EXPECT_EQ(row.list(), ids);
    EXPECT_EQ(row.size(), ids.size());
    const RowIds copy = row;
    EXPECT_EQ(copy, row);
    // What is moved from is empty, and takes ids again.
    RowIds moved = std::move(row);
    EXPECT_EQ(moved, ids);
    EXPECT_TRUE(row.empty());
    row.push_back(3);
    EXPECT_EQ(row, std::vector<std::int64_t>{3});
    moved = std::move(row);
    EXPECT_EQ(moved, std::vector<std::int64_t>{3});
    EXPECT_EQ(row.begin(), row.end());
  }
}

TEST(Timeline, ARunOfPushesBreaksOnAnythingButTheSameBranchOfTheSameProject) {
  EventFixture f;
  struct Case {
    std::string name;
    std::vector<StoredEvent> events;
    std::vector<std::size_t> runs;
  };
  const std::vector<Case> cases = {
      {"same branch and project",
       {f.gitlabPush("09:00", "feature/x", 1), f.gitlabPush("09:05", "feature/x", 1)},
       {2}},
      {"another branch",
       {f.gitlabPush("09:00", "feature/x", 1), f.gitlabPush("09:05", "feature/y", 1),
        f.gitlabPush("09:10", "feature/x", 1)},
       {1, 1, 1}},
      {"another project",
       {f.gitlabPush("09:00", "feature/x", 1), f.gitlabPush("09:05", "feature/x", 1, "grp/web")},
       {1, 1}},
      {"another source",
       {f.gitlabPush("09:00", "feature/x", 1, "grp/app"),
        f.githubPush("09:05", "feature/x", 1, "grp/app")},
       {1, 1}},
      {"a comment between",
       {f.gitlabPush("09:00", "feature/x", 1), f.event({.type = "comment", .at = "09:02"}),
        f.gitlabPush("09:05", "feature/x", 1)},
       {1, 1, 1}},
      {"pushes without a branch",
       {f.gitlabPush("09:00", "", 1), f.gitlabPush("09:05", "", 1)},
       {1, 1}},
      {"GitHub pushes read their ref",
       {f.githubPush("09:00", "main", 1), f.githubPush("09:05", "main", 0),
        f.githubPush("09:07", "main", 4)},
       {3}},
      {"two missing projects count as the same",
       {f.event({.type = "push", .raw = {{"push_data", {{"ref", "b"}, {"commit_count", 1}}}}}),
        f.event({.type = "push", .raw = {{"push_data", {{"ref", "b"}, {"commit_count", 1}}}}})},
       {2}},
      {"commits, comments and meetings never fold",
       {f.event({.source = "github", .type = "commit"}),
        f.event({.source = "github", .type = "commit"}), f.event({.type = "comment"}),
        f.event({.type = "comment"}), f.event({.source = "teams", .type = "meeting"}),
        f.event({.source = "teams", .type = "meeting"})},
       {1, 1, 1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(runSizes(foldRows(c.events)), c.runs) << c.name;
  }
}

TEST(Timeline, CommitTotalOfARunReadsInTheSingularOrIsLeftOut) {
  EventFixture f;
  const auto subLine = [&](std::int64_t a, std::int64_t b) {
    return buildTimeline({f.gitlabPush("09:00", "fix/y", a), f.gitlabPush("09:30", "fix/y", b)},
                         kUtc, {})[0]
        .subLine.text();
  };
  EXPECT_EQ(subLine(1, 0),
            "2 pushes \u00b7 1 commit \u00b7 on fix/y \u00b7 09:00 \u2192 09:30 \u00b7 grp/app");
  EXPECT_EQ(subLine(0, 0), "2 pushes \u00b7 on fix/y \u00b7 09:00 \u2192 09:30 \u00b7 grp/app");
}

TEST(Timeline, NeighbouringRowsOfOneTicketShareATone) {
  EventFixture f;
  const std::vector<StoredEvent> events = {
      f.event({.source = "jira", .type = "transition", .ref = "KOMB-1"}),
      f.gitlabPush("09:10", "KOMB-1-x", 2, "grp/app", "KOMB-1"),
      f.event({.type = "comment"}),
      f.event({.source = "jira", .type = "comment", .ref = "KOMB-1"}),
      f.event({.source = "teams", .type = "meeting", .title = "Planning"}),
      f.event({.source = "jira", .type = "update", .ref = "KOMB-1"}),
  };
  EXPECT_EQ(toneNames(shadeRows(foldRows(events))),
            (std::vector<std::string>{"1", "1j", "2", "3", "teams", "4"}));
}

TEST(Timeline, TonesCycleOverSixColoursAndMeetingsTakeNone) {
  EventFixture f;
  std::vector<StoredEvent> events;
  for (int i = 0; i < 7; ++i) events.push_back(f.event({.type = "comment"}));
  EXPECT_EQ(toneNames(shadeRows(foldRows(events))),
            (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "1"}));

  const std::vector<StoredEvent> meetings = {
      f.event({.source = "jira", .type = "comment", .ref = "KOMB-2"}),
      f.event({.source = "manual", .type = "meeting", .ref = "KOMB-2"}),
      f.event({.source = "teams", .type = "meeting", .ref = "KOMB-2"}),
      f.event({.source = "teams", .type = "meeting"}),
      f.event({.source = "jira", .type = "comment", .ref = "KOMB-2"}),
  };
  EXPECT_EQ(toneNames(shadeRows(foldRows(meetings))),
            (std::vector<std::string>{"1", "teams", "teamsj", "teams", "2"}))
      << "a ticket's meetings join each other but not its other rows";
}

TEST(Timeline, SingleRowsShowTheirEventPlainly) {
  EventFixture f;
  const TicketSummaryMap tickets = {{"KOMB-4", "Export of csv files"}};
  const std::vector<TimelineRow> rows = buildTimeline(
      {
          f.event({.source = "github",
                   .type = "pr_merged",
                   .at = "09:00",
                   .title = "#7 Add export",
                   .project = "octo/app",
                   .ref = "KOMB-4",
                   .url = "https://github.example/octo/app/pull/7"}),
          f.event({.source = "teams",
                   .type = "meeting",
                   .at = "10:00",
                   .end = "10:45",
                   .title = "Planning",
                   .url = "HTTPS://meet.example/1"}),
          f.event({.source = "manual",
                   .type = "meeting",
                   .at = "11:00",
                   .title = "Call with Ana",
                   .ref = "KOMB-9",
                   .url = "javascript:alert(1)",
                   .detail = "About the export"}),
          f.event({.source = "jira", .type = "comment", .at = "12:00", .title = "  Spaced  "}),
          f.event({.source = "jira",
                   .type = "comment",
                   .at = "13:00",
                   .title = "Wide",
                   .detail = "space\u3000"}),
      },
      kUtc, tickets);
  ASSERT_EQ(rows.size(), 5u);

  EXPECT_EQ(rows[0].action, "pr merged");
  EXPECT_EQ(rows[0].link, "https://github.example/octo/app/pull/7");
  EXPECT_EQ(rows[0].subLine.text(), "octo/app");
  EXPECT_EQ(tooltipOf(rows[0]), "#7 Add export \u2014 octo/app");
  EXPECT_EQ(rows[0].ticket, "KOMB-4");
  ASSERT_TRUE(rows[0].ticketSummary);
  EXPECT_EQ(*rows[0].ticketSummary, "Export of csv files");
  EXPECT_FALSE(rows[0].manualEntry);

  EXPECT_EQ(rows[1].action, "meeting");
  EXPECT_EQ(rows[1].link, std::nullopt) << "only a lower-case scheme links";
  EXPECT_EQ(rows[1].subLine.text(), "\u2192 10:45");
  EXPECT_EQ(rows[1].ticket, std::nullopt);

  EXPECT_EQ(rows[2].action, "call");
  EXPECT_EQ(rows[2].link, std::nullopt);
  EXPECT_EQ(rows[2].subLine.text(), "About the export");
  EXPECT_EQ(rows[2].ticket, "KOMB-9");
  EXPECT_EQ(rows[2].ticketSummary, nullptr);

  EXPECT_EQ(rows[3].subLine.text(), "");
  EXPECT_EQ(tooltipOf(rows[3]), "Spaced");
  EXPECT_EQ(rows[3].title, "  Spaced  ");
  EXPECT_EQ(tooltipOf(rows[4]), "Wide \u2014 space")
      << "white space other than ASCII is trimmed too";
}

TEST(Timeline, ASingleEventsTooltipIsItsTitleAndSubLineWithoutWhiteSpaceAtTheEnds) {
  struct Case {
    std::string title;
    std::optional<std::string> detail;
    std::string tooltip;
  };
  const std::vector<Case> cases = {
      {"Add export", std::nullopt, "Add export"},
      {"Add export", "approved", "Add export \u2014 approved"},
      {"  Spaced  ", std::nullopt, "Spaced"},
      {"\tTabbed", "end\n", "Tabbed \u2014 end"},
      {"", "only a detail", "\u2014 only a detail"},
      {"Wide", "space\u3000", "Wide \u2014 space"},
      {"\u3000Wide", std::nullopt, "Wide"},
      {"Caf\u00e9", "d\u00e9j\u00e0", "Caf\u00e9 \u2014 d\u00e9j\u00e0"},
      {"<b> & \"q\"", "it's", "<b> & \"q\" \u2014 it's"},
      {"", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    EventFixture f;
    const std::vector<TimelineRow> rows = buildTimeline(
        {f.event({.source = "jira", .title = c.title, .detail = c.detail})}, kUtc, {});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(tooltipOf(rows[0]), c.tooltip) << c.title;
    // The page writes the same text, escaped.
    EXPECT_NE(timelineRowMarkup(rows[0], std::nullopt)
                  .str()
                  .find("<td class=\"desc\" title=\"" + escapeHtml(c.tooltip) + "\">"),
              std::string::npos)
        << c.title;
  }
}

TEST(Timeline, ASubLinePieceHoldingTheSeparatorStaysOnePiece) {
  EventFixture f;
  const std::vector<TimelineRow> rows =
      buildTimeline({f.event({.source = "teams",
                              .type = "meeting",
                              .at = "10:00",
                              .end = "10:30",
                              .title = "\u0645\u0631\u0627\u062c\u0639\u0629",
                              .project = "\u05e6\u05d5\u05d5\u05ea",
                              .detail = "Room 4 \u00b7 floor 2"})},
                    kUtc, {});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(pieces(rows[0].subLine),
            (std::vector<std::string>{"\u2192 10:30", "Room 4 \u00b7 floor 2",
                                      "\u05e6\u05d5\u05d5\u05ea"}));
}

TEST(Timeline, TheTicketOfARowIsItsFirstNonEmptyRef) {
  EventFixture f;
  const std::vector<TimelineRow> rows =
      buildTimeline({f.gitlabPush("09:00", "x", 1, "grp/app", ""),
                     f.gitlabPush("09:05", "x", 1, "grp/app", "KOMB-3"),
                     f.gitlabPush("09:10", "x", 1, "grp/app", "KOMB-4")},
                    kUtc, {});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].ticket, "KOMB-3");
}

// The rows of one day may span a change of the zone's offset; times before
// 1970 and fixed offsets read the same way.
TEST(Timeline, TimesFollowTheOffsetInForceAtEachTime) {
  struct Case {
    const char* zone;
    std::vector<std::string> at;
    std::vector<std::string> times;
  };
  const std::vector<Case> cases = {
      // Paris leaves summer time at 01:00 UTC on 27 October 2024.
      {"Europe/Paris",
       {"2024-10-26 23:30:00", "2024-10-27 00:59:00", "2024-10-27 01:00:00", "2024-10-27 01:30:00",
        "2024-10-27 00:30:00"},
       {"01:30", "02:59", "02:00", "02:30", "02:30"}},
      {"America/New_York",
       {"2024-03-10 06:59:00", "2024-03-10 07:00:00", "2024-03-10 03:00:00"},
       {"01:59", "03:00", "22:00"}},
      {"+05:30", {"2024-06-10 20:00:00", "1969-12-31 23:59:00"}, {"01:30", "05:29"}},
      {"UTC", {"1969-12-31 23:59:00", "1970-01-01 00:00:00"}, {"23:59", "00:00"}},
  };
  for (const Case& c : cases) {
    EventFixture f;
    std::vector<StoredEvent> events;
    for (const std::string& at : c.at) {
      events.push_back(f.event({.source = "jira", .at = at, .title = "Work"}));
    }
    std::vector<std::string> times;
    for (const TimelineRow& row : buildTimeline(events, {core::Zone(c.zone), "00:00"}, {})) {
      times.push_back(row.time);
    }
    EXPECT_EQ(times, c.times) << c.zone;
  }
}

TEST(Timeline, TimesAndManualEntryValuesFollowTheZoneAndTheDayStart) {
  EventFixture f;
  const DayClock paris{core::Zone("Europe/Paris"), "04:00"};
  // 23:30 UTC on 10 June is 01:30 in Paris on 11 June, before the day start.
  const std::vector<TimelineRow> rows = buildTimeline(
      {f.event({.source = "manual",
                .type = "meeting",
                .at = "2024-06-10 23:30:00",
                .end = "2024-06-11 00:15:00",
                .title = "Late call",
                .detail = "Incident"}),
       f.event({.source = "manual", .type = "note", .at = "2024-06-11 02:00:00", .title = "Note"}),
       // A minute before the day start again: the day before, though the last row was not.
       f.event({.source = "manual", .type = "note", .at = "2024-06-11 01:59:00", .title = "Back"})},
      paris, {});
  ASSERT_EQ(rows.size(), 3u);
  ASSERT_TRUE(rows[2].manualEntry);
  EXPECT_EQ(rows[2].manualEntry->date, "2024-06-10");
  EXPECT_EQ(rows[2].manualEntry->start, "03:59");
  EXPECT_EQ(rows[0].time, "01:30");
  EXPECT_EQ(rows[0].subLine.text(), "\u2192 02:15 \u00b7 Incident");
  EXPECT_EQ(pieces(rows[0].subLine), (std::vector<std::string>{"\u2192 02:15", "Incident"}));
  ASSERT_TRUE(rows[0].manualEntry);
  EXPECT_EQ(*rows[0].manualEntry, (ManualEntryValues{.id = rows[0].ids[0],
                                                     .kind = "call",
                                                     .title = "Late call",
                                                     .text = "Incident",
                                                     .date = "2024-06-10",
                                                     .start = "01:30",
                                                     .end = "02:15"}));
  ASSERT_TRUE(rows[1].manualEntry);
  EXPECT_EQ(*rows[1].manualEntry, (ManualEntryValues{.id = rows[1].ids[0],
                                                     .kind = "note",
                                                     .title = "Note",
                                                     .text = "",
                                                     .date = "2024-06-11",
                                                     .start = "04:00",
                                                     .end = ""}));
}

TEST(Timeline, RowsAndShadesMustMatch) {
  EventFixture f;
  std::vector<EventRun> runs = foldRows({f.event({}), f.event({})});
  EXPECT_THROW(timelineRows(runs, {Shade{}}, kUtc, {}), std::invalid_argument);
  EXPECT_TRUE(buildTimeline({}, kUtc, {}).empty());
}

}  // namespace
}  // namespace vetrolog::ui
