/*
 * Exercises the day page against a fixture database and a view that records commands, with the
 * clock held at noon UTC on 6 October 2025 so that relative days and the current month are fixed.
 * A test either builds the data for a route directly with model(), or sends the route through load
 * and its render step with render() and reads the markup back. Events and settings must be in
 * place before that call. Input goes to the page through handle(), which acts on the route
 * rendered last, and its effect is read from the recorded commands. Highlight writes and keyring
 * prompts end after handle() has returned, so their tests run the fixture's loop until the end
 * shows.
 */
#include "ui/day_page.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/json.h"
#include "core/time.h"
#include "support/day_fixture.h"
#include "support/memory_secret_store.h"
#include "support/shown_page.h"
#include "ui/day_page_markup.h"
#include "ui/day_page_model.h"
#include "ui/day_route.h"
#include "ui/month_stats.h"
#include "ui/search_markup.h"

namespace vetrolog::ui {
namespace {

using core::HelperThread;
using ::testing::HasSubstr;
using ::testing::Not;

// Date and month stay raw text, so tests can pass malformed values as well as absent ones. An
// absent date asks for the stand-up day.
DayRoute route(std::optional<std::string> date, std::optional<std::string> month = {},
               bool highlighted = false) {
  return DayRoute{std::move(date), std::move(month), highlighted};
}

// The stored text is converted once, before the lambda is made, so every later reading of the
// clock gets the same instant.
void setNow(const std::string& stored) {
  const auto now = core::fromStoredTime(stored).toSystemTime();
  core::setClock([now] { return now; });
}

// The page is built from the fixture's context, so app has to be declared first: members are
// constructed in this order and destroyed in reverse.
struct DayPageTest : ::testing::Test {
  test::DayContext app;
  DayPage page{app.context};

  // Monday 6 October 2025, noon UTC.
  void SetUp() override { setNow("2025-10-06 12:00:00"); }
  // The clock is set for the whole process, so the fixed time is taken out again before another
  // test runs.
  void TearDown() override { core::setClock({}); }

  // Builds the data without the page object, so the shown route stays as it was. The result is a
  // snapshot: events seeded or settings changed afterwards need a new call.
  DayPageModel model(DayRoute route = {}) {
    return buildDayPageModel(app.db, app.context.settings, route);
  }

  // Loads and shows the route as the router would; returns the page markup.
  std::string render(DayRoute route = {}) {
    // The load is expected to have called back by the time it returns, as the result is read
    // straight afterwards.
    std::optional<PageLoad> loaded;
    page.load(route, [&](PageLoad result) { loaded = std::move(result); });
    EXPECT_TRUE(loaded);
    // A failed load is thrown on as the original exception, so a test stops with the real cause
    // instead of searching empty markup.
    if (loaded->error) std::rethrow_exception(loaded->error);
    loaded->render(app.view, "app");
    return app.view.html("app").value_or("");
  }

  // The returned id matters to the highlight tests: a row's box is named "hl-" plus its first id.
  // An .at holding just a time, such as "10:00", lands on 3 October 2025.
  std::int64_t seed(test::SeedEvent event) { return test::seedEvent(app.db, event); }

  // Waits until the highlight write of the box has ended (its box is enabled
  // again), the write running on a thread of its own.
  bool written(const std::string& box) {
    // The count is taken on entry, so just an enabling recorded after this point ends the wait.
    // One already in the view would not count, and the wait would give up after five seconds.
    const std::size_t before = enabledCount(box);
    return app.loop.runUntil([&] { return enabledCount(box) > before; }, std::chrono::seconds(5));
  }
  // Compares whole commands, so enabling another box does not count. The total covers everything
  // since the view was last cleared.
  std::size_t enabledCount(const std::string& box) const {
    const auto attrs = app.view.ofType("attr");
    return static_cast<std::size_t>(
        std::ranges::count(attrs, command::removeAttr(box, "disabled")));
  }

  // Gives the hashes oldest first and does not consume them, so a later expectation in a test
  // lists the earlier moves again.
  std::vector<std::string> navigations() const {
    std::vector<std::string> hashes;
    for (const auto& command : app.view.ofType("navigate")) hashes.push_back(command["hash"]);
    return hashes;
  }
};

// Parameters are written in the order given, not sorted by name, so the same values in another
// order make another text. In values a blank becomes +, & becomes %26, = becomes %3D, / becomes
// %2F, and é becomes its two UTF-8 bytes, %C3%A9.
TEST(DayRouteTest, KeepsTheGivenOrderAndLeavesOutEmptyValues) {
  EXPECT_EQ(dayRoute({}), "#/");
  EXPECT_EQ(dayRoute({{"date", std::nullopt}, {"month", ""}}), "#/");
  EXPECT_EQ(dayRoute({{"date", "2025-10-03"}, {"highlighted", "1"}, {"month", "2025-08"}}),
            "#/?date=2025-10-03&highlighted=1&month=2025-08");
  EXPECT_EQ(dayRoute({{"month", "2025-08"}, {"date", "2025-10-03"}}),
            "#/?month=2025-08&date=2025-10-03");
  // Encoded the way the page's URL search parameters read it back.
  EXPECT_EQ(dayRoute({{"date", "a b&c=d/é"}}), "#/?date=a+b%26c%3Dd%2F%C3%A9");
}

TEST(DayRouteTest, TicketRoutesEncodeTheKeyLikeEveryRoute) {
  // The keys mix punctuation, a blank, separators, a # and "%41", which already looks like an
  // escape. Comparing with dayRoute keeps the two functions from drifting apart in how they
  // encode.
  for (const std::string key : {"KOMB-12", "a_b.c*d", "a b&c=d/é", "KOMB-1#2", "%41"}) {
    EXPECT_EQ(ticketRoute(key), dayRoute({{"ticket", key}})) << key;
  }
  EXPECT_EQ(ticketRoute("KOMB-12"), "#/?ticket=KOMB-12");
  // The key's own # becomes %23, so the one that opens the route stays the single # in it.
  EXPECT_EQ(ticketRoute("KOMB-1#2"), "#/?ticket=KOMB-1%232");
}

TEST_F(DayPageTest, TheStandUpDayIsTheLastDayWithActivityBeforeToday) {
  // Nothing at all: yesterday.
  DayPageModel empty = model();
  EXPECT_EQ(core::formatDay(empty.date), "2025-10-05");
  EXPECT_EQ(empty.dayLabel, "Yesterday");

  // Friday's work, a quiet weekend, and an event today that does not count.
  seed({.at = "2025-10-03 16:00:00"});
  seed({.at = "2025-10-06 08:00:00"});
  const DayPageModel monday = model();
  // Today's event on the 6th is passed over and the 5th and 4th are empty, so the search back ends
  // on the 3rd. That is not the day before today, so the label names the weekday instead of
  // "Yesterday".
  EXPECT_EQ(core::formatDay(monday.date), "2025-10-03");
  EXPECT_EQ(monday.dayLabel, "Friday 3 October");
  EXPECT_EQ(core::formatDay(monday.standupDay), "2025-10-03");
  // The heading writes the date in full with its year, unlike dayLabel.
  EXPECT_THAT(render(), HasSubstr("data-date=\"2025-10-03\">Friday, 3 October 2025</h1>"));

  // The open work belongs to the stand-up day and later days only.
  EXPECT_TRUE(monday.planDue());
  // With the stand-up day on the 3rd, the 6th comes after it and is due, while the 2nd comes
  // before it and is not.
  EXPECT_TRUE(model(route("2025-10-06")).planDue());
  EXPECT_FALSE(model(route("2025-10-02")).planDue());
}

TEST_F(DayPageTest, TheStandUpDayFollowsTheZoneAndTheDayStart) {
  app.context.settings.set("timezone", "Europe/Paris");
  app.context.settings.set("day_start", "04:00");
  // Saturday 02:30 in Paris is still Friday's work.
  seed({.at = "2025-10-04 00:30:00"});
  // Paris is two hours ahead of UTC on this date, so 00:30 reads 02:30. That is before the 04:00
  // day start, so the event still belongs to the 3rd.
  EXPECT_EQ(core::formatDay(model().date), "2025-10-03");
  // Monday 03:00 in Paris counts for Sunday, which is before today.
  seed({.at = "2025-10-06 01:00:00"});
  // 01:00 UTC is 03:00 in Paris, again before the day start, so the event belongs to the 5th. The
  // clock stands at 14:00 Paris time, which makes today the 6th and the 5th the latest earlier day
  // with activity.
  EXPECT_EQ(core::formatDay(model().date), "2025-10-05");
}

TEST_F(DayPageTest, DaysBeforeTheEarliestDayAreRefusedWithANotice) {
  seed({.at = "2025-10-03 16:00:00"});
  // Both dates are well formed, so it is the lower limit that refuses them. One lies far below it,
  // the other a single day below.
  for (const char* date : {"0025-10-03", "1999-12-31"}) {
    const std::string markup = render(route(date));
    EXPECT_THAT(markup, HasSubstr("data-date=\"2025-10-03\"")) << date;
    EXPECT_THAT(markup, HasSubstr("The day cannot be before 2000-01-01. Showing 2025-10-03."))
        << date;
  }
  // The earliest day itself shows, with no way further back.
  const std::string first = render(route("2000-01-01"));
  EXPECT_THAT(first, HasSubstr("data-date=\"2000-01-01\""));
  EXPECT_THAT(first, Not(HasSubstr("date-notice")));
  EXPECT_THAT(first, HasSubstr("<a id=\"prev\" href=\"#\" aria-disabled=\"true\""));
  EXPECT_THAT(first, HasSubstr("min=\"2000-01-01\""));
  // Acts on 1 January 2000, the route rendered last: the key has to respect the limit just as the
  // link does.
  page.handle(KeyEvent{.key = "ArrowLeft"});
  EXPECT_TRUE(navigations().empty());
  // One day later the key works again and lands on the limit itself, which shows that the earliest
  // day is included.
  render(route("2000-01-02"));
  page.handle(KeyEvent{.key = "ArrowLeft"});
  EXPECT_EQ(navigations(), std::vector<std::string>{"#/?date=2000-01-01"});
}

TEST_F(DayPageTest, AnUnknownStoredZoneShowsTheDayInUtcAndSaysSo) {
  const char* previous = std::getenv("TZ");
  // Copied into a string because setenv may change or release the text that getenv's pointer
  // refers to. The optional keeps an unset TZ apart from an empty one.
  const std::optional<std::string> saved = previous ? std::optional(previous) : std::nullopt;
  // Neither the process zone nor the stored setting names a real zone, so falling back from one to
  // the other cannot give usable times and UTC is what remains.
  setenv("TZ", "Nowhere/Special", 1);
  app.context.settings.set("timezone", "Europe/Atlantis");
  seed({.at = "2025-10-03 23:30:00", .title = "Late fix"});
  const std::string markup = render(route("2025-10-03"));
  // The environment belongs to the whole process, so TZ goes back to its former value, or to being
  // unset, for the tests that follow.
  if (saved) {
    setenv("TZ", saved->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  EXPECT_THAT(markup, HasSubstr("Late fix"));
  // Stored times are UTC, so the seeded 23:30 appears unchanged and the event stays on the 3rd.
  EXPECT_THAT(markup, HasSubstr("23:30"));
  EXPECT_THAT(markup, HasSubstr("The stored time zone \u201cEurope/Atlantis\u201d is unknown: "
                                "times are shown in UTC."));
}

TEST_F(DayPageTest, InvalidDatesShowTheStandUpDayAndFutureDatesHaveNoNextDay) {
  seed({.at = "2025-10-03 16:00:00"});
  // "2025-02-30" has the right shape but names no day, so checking the pattern alone would not be
  // enough. Empty text is treated like a date that names no day.
  for (const char* date : {"2025-02-30", "tomorrow", "", "2025-10-3", " 2025-10-03"}) {
    EXPECT_EQ(core::formatDay(model(route(date)).date), "2025-10-03") << date;
  }
  // A day after today is shown when a route asks for it; what it lacks is a next day.
  const DayPageModel future = model(route("2025-10-09"));
  EXPECT_EQ(core::formatDay(future.date), "2025-10-09");
  EXPECT_FALSE(future.next);

  const DayPageModel past = model(route("2025-10-01"));
  // The neighbours are plain calendar days, across the end of a month and whether or not they hold
  // events. Neither 30 September nor 2 October has one here, so this differs from the search for
  // the stand-up day.
  EXPECT_EQ(core::formatDay(past.prev), "2025-09-30");
  ASSERT_TRUE(past.next);
  EXPECT_EQ(core::formatDay(*past.next), "2025-10-02");
}

TEST_F(DayPageTest, OnTodayTheNextDayLinkIsDisabledAndArrowRightDoesNothing) {
  const std::string markup = render(route("2025-10-06"));
  EXPECT_EQ(model(route("2025-10-06")).dayLabel, "Today");
  EXPECT_THAT(markup, HasSubstr("<a id=\"next\" href=\"#\" aria-disabled=\"true\""));
  EXPECT_THAT(markup, HasSubstr("<a id=\"prev\" href=\"#/?date=2025-10-05\""));
  // The picker's range ends today, although a route may still name a later day.
  EXPECT_THAT(
      markup,
      HasSubstr("id=\"day-picker\" value=\"2025-10-06\" min=\"2000-01-01\" max=\"2025-10-06\""));

  // The result is true even though nothing moves: the page takes the key as its own. A key it has
  // no use for gives false.
  EXPECT_TRUE(page.handle(KeyEvent{.key = "ArrowRight"}));
  EXPECT_TRUE(navigations().empty());
  page.handle(KeyEvent{.key = "ArrowLeft"});
  EXPECT_EQ(navigations(), std::vector<std::string>{"#/?date=2025-10-05"});
}

TEST_F(DayPageTest, ArrowKeysAreIgnoredInFieldsWithModifiersAndWhileADialogIsOpen) {
  // The 2nd has a day on either side, so an arrow that does nothing below was held back by its
  // target, its modifier or the dialog, not by a missing neighbour.
  render(route("2025-10-02", {}, true));
  page.handle(KeyEvent{.key = "ArrowLeft", .target = "day-picker"});
  page.handle(KeyEvent{.key = "ArrowLeft", .ctrl = true});
  page.handle(KeyEvent{.key = "ArrowRight", .alt = true});
  page.handle(KeyEvent{.key = "ArrowRight", .meta = true});
  EXPECT_FALSE(page.handle(KeyEvent{.key = "Home"}));
  EXPECT_TRUE(navigations().empty());

  page.handle(ActionEvent{.action = "collect-open"});
  EXPECT_TRUE(page.dialogOpen());
  page.handle(KeyEvent{.key = "ArrowLeft"});
  EXPECT_TRUE(navigations().empty());
  // The page counts the dialog as open until this event arrives, and the arrows stay blocked for
  // as long.
  page.handle(DialogCloseEvent{"collect-dialog"});
  EXPECT_FALSE(page.dialogOpen());

  // The filter travels with the day.
  page.handle(KeyEvent{.key = "ArrowRight"});
  // Shift does not hold an arrow back as Ctrl, Alt and Meta do. A navigation is just recorded here
  // and nothing loads its route, so both moves start from the 2nd and give the 3rd and the 1st.
  page.handle(KeyEvent{.key = "ArrowLeft", .shift = true});
  EXPECT_EQ(navigations(), (std::vector<std::string>{"#/?date=2025-10-03&highlighted=1",
                                                     "#/?date=2025-10-01&highlighted=1"}));

  // Another page shown: the day page no longer moves.
  page.leave();
  EXPECT_FALSE(page.handle(KeyEvent{.key = "ArrowLeft"}));
  EXPECT_EQ(navigations().size(), 2u);
}

TEST_F(DayPageTest, APickedMonthShowsInTheStripAndTravelsWithTheLinks) {
  const std::string markup = render(route("2025-10-03", "2025-08"));
  const DayPageModel picked = model(route("2025-10-03", "2025-08"));
  EXPECT_EQ(picked.month.label, "August 2025");
  EXPECT_EQ(picked.pickedMonth, "2025-08");
  EXPECT_EQ(picked.prevMonth, "2025-07");
  EXPECT_EQ(picked.nextMonth, "2025-09");
  EXPECT_THAT(markup, HasSubstr("Friday, 3 October 2025"));
  EXPECT_THAT(markup, HasSubstr("<h2>August 2025</h2>"));
  // Links in the markup have & written as &amp;, so these texts differ from what dayLink and
  // highlightSwitchLink return further down.
  EXPECT_THAT(markup, HasSubstr("id=\"prev\" href=\"#/?date=2025-10-02&amp;month=2025-08\""));
  // A month link keeps the day and changes the month alone: from August it goes to July while the
  // date stays 3 October.
  EXPECT_THAT(markup, HasSubstr("id=\"prev-month\" href=\"#/?date=2025-10-03&amp;month=2025-07\""));
  EXPECT_THAT(markup, HasSubstr("<a id=\"highlight-switch\" role=\"switch\" aria-checked=\"false\" "
                                "href=\"#/?date=2025-10-03&amp;highlighted=1&amp;month=2025-08\">"
                                "Highlighted only</a>"));

  // "2025-11" is well formed but later than the current month, "2025-13" names no month, and the
  // last two have the wrong shape. A refused month falls back to the month of the page's day and
  // is left out of the links too, so it cannot travel on.
  for (const char* ignored : {"2025-11", "2025-13", "2025-8", "next"}) {
    const DayPageModel shown = model(route("2025-10-03", ignored));
    EXPECT_EQ(shown.month.label, "October 2025") << ignored;
    EXPECT_FALSE(shown.pickedMonth) << ignored;
    EXPECT_EQ(dayLink(shown, "2025-10-02"), "#/?date=2025-10-02");
    EXPECT_EQ(highlightSwitchLink(shown), "#/?date=2025-10-03&highlighted=1");
    // The current month has no next month.
    EXPECT_FALSE(shown.nextMonth);
  }
  EXPECT_THAT(render(route("2025-10-03")),
              HasSubstr("<a id=\"next-month\" href=\"#\" aria-disabled=\"true\""));

  // Month links put the month before the filter; the switch turns the filter off.
  const DayPageModel filtered = model(route("2025-09-03", {}, true));
  EXPECT_EQ(monthLink(filtered, "2025-10"), "#/?date=2025-09-03&month=2025-10&highlighted=1");
  EXPECT_EQ(highlightSwitchLink(filtered), "#/?date=2025-09-03");
}

TEST_F(DayPageTest, MonthFiguresCountDistinctRequests) {
  // Source and type are the same for these events, so which reviews count as one request depends
  // on title and project.
  const auto review = [&](const std::string& at, const std::string& title,
                          const std::string& project) {
    seed({.source = "gitlab", .type = "review", .at = at, .title = title, .project = project});
  };
  review("2025-10-01 09:00:00", "!12 Add export", "grp/app");
  review("2025-10-02 09:00:00", "!12 Add export", "grp/app");
  review("2025-10-03 09:00:00", "!12 Add CSV export", "grp/app");
  // Three events give one review, because a request is known by its source, project and leading
  // number. The new wording after "!12" on the 3rd does not make a second one.
  EXPECT_EQ(loadMonthStats(app.db, model().date, "00:00").counts.reviewed, 1);
  EXPECT_THAT(render(), HasSubstr("<span class=\"count\">1</span> <span class=\"label\">review"));

  // The same number in another project is another request, which brings the reviews to two.
  review("2025-10-03 10:00:00", "!12 Other", "grp/web");
  // The GitHub titles differ by a colon alone, yet count as two. The GitLab request !7 counts once
  // as opened and once as merged, since the figures are kept separately.
  seed({.source = "github", .type = "pr_opened", .at = "2025-10-02 09:00:00", .title = "#7 Fix"});
  seed({.source = "github", .type = "pr_opened", .at = "2025-10-02 10:00:00", .title = "#7: Fix"});
  seed({.source = "gitlab", .type = "mr_opened", .at = "2025-10-02 11:00:00", .title = "!7 Fix"});
  seed({.source = "gitlab", .type = "mr_merged", .at = "2025-10-03 11:00:00", .title = "!7 Fix"});
  // Outside the month, and a type that is not counted.
  review("2025-09-30 23:59:59", "!99 Old", "grp/app");
  // This is the first instant past the window, and 23:59:59 on 30 September is the last one before
  // it. The start of the month is included and the end is not.
  review("2025-11-01 00:00:00", "!98 New", "grp/app");
  seed({.source = "gitlab", .type = "mr_closed", .at = "2025-10-02 12:00:00", .title = "!8 X"});

  std::vector<std::string> statements;
  app.db.setStatementObserver([&](const std::string& sql) { statements.push_back(sql); });
  const MonthStats stats = loadMonthStats(app.db, model().date, "00:00");
  // Taken out before the EXPLAIN below, which would otherwise be recorded as well, and before the
  // local vector it writes to goes away.
  app.db.setStatementObserver({});
  // Only the month's requests and reviews are read, from their own index.
  ASSERT_FALSE(statements.empty());
  const store::Rows plan = app.db.select("EXPLAIN QUERY PLAN " + statements.back(),
                                         {"2025-10-01 00:00:00", "2025-11-01 00:00:00"});
  // SQLite reports a further table or a temporary sort as rows of their own, so a single row means
  // one pass. "COVERING" in its detail means that the index holds every column needed and the
  // table itself is not read.
  ASSERT_EQ(plan.size(), 1U);
  EXPECT_THAT(plan[0].text("detail"), HasSubstr("COVERING INDEX events_request_index"));
  EXPECT_EQ(stats.label, "October 2025");
  EXPECT_EQ(stats.counts.reviewed, 2);
  // A request is listed once, under the title of its last event: of the three !12 events in
  // grp/app, the one of 3 October gives the name.
  EXPECT_EQ(stats.titles.reviewed,
            (std::vector<std::string>{"!12 Add CSV export (grp/app)", "!12 Other (grp/web)"}));
  // "#7 Fix" and "#7: Fix" are two requests: no blank follows the second's number.
  EXPECT_EQ(stats.counts.opened, 3);
  EXPECT_EQ(stats.titles.opened, (std::vector<std::string>{"#7 Fix", "#7: Fix", "!7 Fix"}));
  EXPECT_EQ(stats.counts.merged, 1);

  const std::string markup = render();
  // The label agrees with its count: three opened requests read "MRs opened", one merged request
  // reads "MR merged".
  EXPECT_THAT(markup, HasSubstr("<span class=\"label\">MRs opened</span>"));
  EXPECT_THAT(markup, HasSubstr("<span class=\"label\">MR merged</span>"));
  EXPECT_THAT(markup, HasSubstr("title=\"!12 Add CSV export (grp/app)\n!12 Other (grp/web)\""));
}

TEST_F(DayPageTest, MonthWindowFollowsTheDayStart) {
  app.context.settings.set("day_start", "04:00");
  // 03:00 on the first is still the last day of September.
  seed({.type = "review", .at = "2025-10-01 03:00:00", .title = "!1 A", .project = "p"});
  seed({.type = "review", .at = "2025-11-01 03:00:00", .title = "!2 B", .project = "p"});
  // The window runs from 04:00 on 1 October to 04:00 on 1 November. The event at 03:00 on 1
  // October falls before it, and the one at 03:00 on 1 November still falls inside. The day start
  // is passed separately here and has to agree with the setting that the model used.
  const MonthStats stats = loadMonthStats(app.db, model(route("2025-10-03")).date, "04:00");
  EXPECT_EQ(stats.titles.reviewed, std::vector<std::string>{"!2 B (p)"});
}

// The identity is source, project and a key, joined by bars. The key is the leading # or ! with
// its digits when white space or the end of the title follows. Anything else makes the whole title
// the key, as in "#7x Fix", "Fix #7 now" and "! Add", which has no digits. A vertical tab does not
// end the number, although isspace in C would accept it, and neither does a stray byte.
TEST_F(DayPageTest, RequestIdentity) {
  // White space ends the number, also outside ASCII; other characters do not.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"!12 Add export", "!12"},
      {"#7\tFix", "#7"},
      {"#7", "#7"},
      {"#7x Fix", "#7x Fix"},
      {"Fix #7 now", "Fix #7 now"},
      {"!12\u00a0Add", "!12"},
      {"!12\u3000Add", "!12"},
      {"!3\u00e9 Add", "!3\u00e9 Add"},
      {"!3\vAdd", "!3\vAdd"},
      {"!3\r\nAdd", "!3"},
      {"! Add", "! Add"},
      {"!3\xff Add", "!3\xff Add"},
  };
  for (const auto& [title, key] : cases) {
    EXPECT_EQ(requestIdentity("gitlab", "grp/app", title), "gitlab|grp/app|" + key) << title;
  }
  // An empty project leaves its field empty but keeps both bars, so the other parts stay in their
  // places.
  EXPECT_EQ(requestIdentity("github", "", "#7\tFix"), "github||#7");
}

TEST_F(DayPageTest, TotalsAndEmptyDayTexts) {
  // Taken before the first event is seeded, so this model keeps describing an empty day for the
  // texts below.
  DayPageModel day = model(route("2025-10-03"));
  EXPECT_EQ(totalText(day), "0 events");
  // The flag says whether a source is set up. Without one, the text sends the user to the settings
  // before it mentions collecting.
  EXPECT_EQ(emptyDayText(day, false),
            "No activity recorded for this day. Set up your sources in the settings, then use "
            "Collect\u2026 to fetch them.");
  EXPECT_EQ(emptyDayText(day, true),
            "No activity recorded for this day. Use Collect\u2026 to fetch the latest events.");

  seed({.at = "2025-10-03 09:00:00"});
  EXPECT_EQ(totalText(model(route("2025-10-03"))), "1 event");
  seed({.at = "2025-10-03 10:00:00", .highlighted = true});
  seed({.at = "2025-10-03 11:00:00"});
  // The highlighted part is added when there is something to count: the single plain event above
  // gave just "1 event".
  EXPECT_EQ(totalText(model(route("2025-10-03"))), "3 events \u00b7 1 highlighted");

  seed({.at = "2025-10-02 11:00:00"});
  const DayPageModel filtered = model(route("2025-10-02", {}, true));
  // Under the filter the total counts highlighted events instead. The 2nd has one event and it is
  // not highlighted, hence 0.
  EXPECT_EQ(totalText(filtered), "0 highlighted");
  const std::string markup = render(route("2025-10-02", {}, true));
  EXPECT_THAT(markup, HasSubstr("<td class=\"empty\" colspan=\"6\">No highlighted rows for this "
                                "day.</td>"));
  EXPECT_THAT(markup, HasSubstr("role=\"switch\" aria-checked=\"true\""));
  // The filter works in the model, not just in the markup: of the three events on the 3rd, one is
  // left in the list.
  EXPECT_EQ(model(route("2025-10-03", {}, true)).events.size(), 1u);
}

TEST_F(DayPageTest, TheSetUpNoticeShowsUntilASourceIsConfigured) {
  EXPECT_THAT(render(), HasSubstr("No source is set up yet: open the <a href=\"#/settings\">"
                                  "settings</a> to add your GitHub, GitLab, Jira and Teams "
                                  "accounts."));
  // Reads the view that render() has just filled: the notice above the rows and the text of the
  // empty day both depend on whether a source is set up.
  EXPECT_THAT(app.view.html("app").value(), HasSubstr("Set up your sources in the settings"));
  app.context.settings.set("jira.url", "https://jira.example");
  app.context.settings.set("jira.email", "me@example.com");
  app.context.settings.set("jira.token", "secret");
  const std::string markup = render();
  EXPECT_THAT(markup, Not(HasSubstr("No source is set up yet")));
  EXPECT_THAT(markup, HasSubstr("Use Collect\u2026 to fetch the latest events."));
}

TEST_F(DayPageTest, ALockedKeyringIsSaidWithARetryThatUnlocksAndReadsTheTokensAgain) {
  auto secrets = std::make_shared<test::MemorySecretStore>();
  secrets->write("github.token", "ghp_behind_the_lock");
  // The lock goes on after the token is written, so a successful unlock has something to hand
  // back.
  secrets->setLocked(true);
  app.context.secrets = secrets;
  app.context.settings.set("github.username", "octo");
  // Naming the token here tells the page that the source is set up but cannot be read. That is why
  // the set-up texts must stay away below.
  app.context.lockedSecrets = {"github.token"};

  std::string markup = render();
  EXPECT_THAT(markup, HasSubstr("The desktop&#039;s keyring is locked, so the tokens of your "
                                "sources could not be read."));
  EXPECT_THAT(markup, HasSubstr("data-action=\"keyring-retry\""));
  EXPECT_THAT(markup, Not(HasSubstr("No source is set up yet")));
  EXPECT_THAT(markup, Not(HasSubstr("Set up your sources in the settings")));

  // The user turns the prompt down: still locked, the notice stays.
  secrets->answerUnlock(false);
  // The call starts the unlock and returns. The button's waiting state is in the view at once,
  // while the answer needs the loop to run.
  page.handle(ActionEvent{.action = "keyring-retry"});
  // While the prompt is up the button says what it waits for.
  EXPECT_EQ(test::ShownPage(app.view).text("keyring-retry"), "Waiting for the keyring\u2026");
  EXPECT_TRUE(test::ShownPage(app.view).attribute("keyring-retry", "disabled"));
  // A refresh is asked for at the end of each attempt, refused or not, so the counter serves as
  // the sign that the retry is over.
  ASSERT_TRUE(app.loop.runUntil([&] { return app.refreshes == 1; }, std::chrono::seconds(5)));
  EXPECT_EQ(secrets->unlockCalls(), 1);
  EXPECT_EQ(app.context.lockedSecrets, std::set<std::string>{"github.token"});
  EXPECT_THAT(render(), HasSubstr("id=\"keyring-notice\""));

  secrets->answerUnlock(true);
  page.handle(ActionEvent{.action = "keyring-retry"});
  ASSERT_TRUE(app.loop.runUntil([&] { return app.refreshes == 2; }, std::chrono::seconds(5)));
  EXPECT_TRUE(app.context.lockedSecrets.empty());
  // A successful unlock does two things: it empties the locked set and puts the token into the
  // settings.
  EXPECT_EQ(app.context.settings.get("github.token"), "ghp_behind_the_lock");
  markup = render();
  EXPECT_THAT(markup, Not(HasSubstr("keyring-notice")));
  EXPECT_THAT(markup, Not(HasSubstr("No source is set up yet")));
}

TEST_F(DayPageTest, FooterShowsEachSyncStateAndTheJobStatus) {
  EXPECT_THAT(render(), HasSubstr("<span class=\"sync\">Never synced.</span>"
                                  "<span id=\"job-status\" class=\"job-status\">Automatic "
                                  "collection off.</span>"));
  app.context.settings.set("timezone", "Europe/Paris");
  app.db.execute(
      "INSERT INTO sync_states (source, synced_until, last_run_at, last_error) VALUES "
      "('gitlab', '2025-10-03 12:05:00', '2025-10-03 12:05:00', 'HTTP 401 from <gitlab>'), "
      "('github', '2025-10-03 08:00:00', '2025-10-03 08:00:00', NULL)");
  const std::string markup = render();
  // The times are stored in UTC, so 08:00 and 12:05 read 10:00 and 14:05 in Paris. GitHub comes
  // first although it was inserted second. A stored error marks the source as failed without
  // hiding its last sync, and its text is escaped for the tooltip.
  EXPECT_THAT(markup, HasSubstr("<span class=\"sync\" data-source=\"github\">github: synced 3 Oct "
                                "10:00</span><span class=\"sync failed\" data-source=\"gitlab\" "
                                "title=\"HTTP 401 from &lt;gitlab&gt;\">gitlab: synced 3 Oct 14:05 "
                                "(failed)</span>"));
}

TEST_F(DayPageTest, JobStatusFollowsTheGuardWhileThePageIsShown) {
  render();
  app.view.clear();
  {
    core::JobLease lease = app.jobs.acquire("automatic collection");
    EXPECT_EQ(app.view.html("job-status"), "Automatic collection running\u2026");
    // Set while the lease is still held, because the idle text is fetched when the lease is
    // released at the end of this block.
    app.describe = "Automatic collection every 15 min \u00b7 last 12:00.";
  }
  EXPECT_EQ(app.view.html("job-status"), "Automatic collection every 15 min \u00b7 last 12:00.");
  // A running job takes precedence over the description: its name is capitalised and followed by
  // "running…". With no job and no description the status is empty.
  EXPECT_EQ(jobStatusText("backfill", {}), "Backfill running\u2026");
  EXPECT_EQ(jobStatusText(std::nullopt, {}), "");

  // A second render listens once, not twice.
  render();
  app.view.clear();
  // Taking and releasing a lease each write the status once, so one job gives two writes.
  // Listening twice would give four.
  app.jobs.acquire("update").release();
  EXPECT_EQ(app.view.htmlHistory("job-status").size(), 2u);

  // With the settings page shown, the next change ends the listening.
  page.leave();
  app.view.clear();
  app.jobs.acquire("collection").release();
  // The first job covers the change at which listening ends, the second shows that it stays ended.
  // Neither writes to the view.
  app.jobs.acquire("collection").release();
  EXPECT_TRUE(app.view.htmlHistory("job-status").empty());
}

TEST_F(DayPageTest, RowsShowTheirDisplayValuesEscaped) {
  test::seedFixtureDay(app.db);
  seed({.source = "manual",
        .type = "note",
        .at = "16:00",
        .title = "<img src=x onerror=alert(1)>",
        .detail = "R&D's \"plan\""});
  // The blanks and the final slash must go before links are built, or the address expected below
  // would hold a blank or a double slash.
  app.context.settings.set("jira.url", " https://jira.example/ ");
  const std::string markup = render(route("2025-10-03"));

  EXPECT_THAT(markup, HasSubstr("<th class=\"hl\" aria-label=\"Highlight\"></th><th>Time</th>"
                                "<th>Tool</th><th>Action</th><th>Description</th><th>Ticket</th>"));
  // The two pushes fold into one row with one checkbox for both events.
  EXPECT_THAT(
      markup,
      HasSubstr(
          "<tr class=\"gitlab tone-1\"><td class=\"hl\"><input "
          "type=\"checkbox\" class=\"hl\" id=\"hl-1\" data-ids=\"1,2\" "
          "autocomplete=\"off\" aria-label=\"Highlight this row\"></td><td class=\"time\">09:10"
          "</td><td class=\"tool\">gitlab</td><td class=\"action\">push "
          "\u00d72</td>"));
  // The key opens the ticket's history; the summary opens the ticket in Jira.
  EXPECT_THAT(markup,
              HasSubstr("<td class=\"ticket\" title=\"KOMB-12 \u2014 Add export\"><a "
                        "class=\"ticket-key\" href=\"#/?ticket=KOMB-12\" title=\"Every "
                        "event of KOMB-12\">KOMB-12</a><a class=\"summary-text\" dir=\"auto\" "
                        "href=\"https://jira.example/browse/KOMB-12\">Add export</a></td>"));
  // Same ticket next: joined into the block.
  EXPECT_THAT(markup, HasSubstr("<tr class=\"gitlab tone-1 join\">"));
  EXPECT_THAT(
      markup,
      HasSubstr("<a dir=\"auto\" href=\"https://gitlab.example/grp/app/-/merge_requests/45\">"
                "!45 KOMB-12 Add export</a><span class=\"sub\"><bdi>grp/app</bdi></span>"));
  EXPECT_THAT(markup, HasSubstr("<tr class=\"teams tone-teams\">"));

  // Checked from both sides: the raw tag must be absent and its escaped form present, so a title
  // that was simply dropped would not pass.
  EXPECT_THAT(markup, Not(HasSubstr("<img src=x")));
  EXPECT_THAT(markup, HasSubstr("<bdi>&lt;img src=x onerror=alert(1)&gt;</bdi><span class=\"sub\">"
                                "<bdi>R&amp;D&#039;s &quot;plan&quot;</bdi></span>"));
  EXPECT_THAT(markup, HasSubstr("class=\"edit-manual\" data-action=\"edit-manual\" data-entry=\"{"
                                "&quot;date&quot;:&quot;2025-10-03&quot;"));
  // Rows in time order.
  const std::size_t push = markup.find("<td class=\"action\">push \u00d72<");
  const std::size_t review = markup.find("<td class=\"action\">review<");
  const std::size_t meeting = markup.find("<td class=\"action\">meeting<");
  ASSERT_NE(push, std::string::npos);
  EXPECT_LT(push, review);
  EXPECT_LT(review, meeting);
}

// A long day's rows are written into one buffer, each ticket's cell once: they
// must read exactly as each row written alone, with and without Jira.
TEST_F(DayPageTest, ALongDaysRowsReadAsEachRowAlone) {
  // KOMB-1 alone has a stored summary, with characters that need escaping, so ticket cells with
  // and without a summary both occur.
  app.db.execute("INSERT INTO tickets (key, summary, fetched_at) VALUES (?, ?, ?)",
                 {"KOMB-1", "Export <csv> & \"pdf\"", "2025-10-03 20:00:00"});
  for (int i = 0; i < 90; ++i) {
    // Rows are ten minutes apart, from 06:00 for row 0 to 20:50 for row 89, so no two share a time
    // and their order is fixed.
    const std::string at = fmt::format("{:02}:{:02}", 6 + i / 6, i % 6 * 10);
    // Each ref serves two neighbouring rows: 0 and 1 get KOMB-1, 2 and 3 get KOMB-2, 4 and 5 get
    // none, 6 and 7 get "A B&c", and then it starts over. A ticket therefore returns many times,
    // which is what reusing its cell has to get right.
    const std::vector<std::optional<std::string>> refs = {"KOMB-1", "KOMB-2", std::nullopt,
                                                          "A B&c"};
    seed({.source = i % 5 == 0 ? "manual" : "jira",
          .type = i % 5 == 0 ? "note" : "comment",
          .at = at,
          .title = fmt::format("Row {} 'of' the day", i),
          .ref = refs[static_cast<std::size_t>(i / 2) % refs.size()],
          .detail = "a \"detail\""});
  }
  for (const std::string jira : {"", "https://jira.example"}) {
    app.context.settings.set("jira.url", jira);
    const DayPageModel day = model(route("2025-10-03"));
    ASSERT_EQ(day.rows.size(), 90u);
    const std::optional<SafeHtml> later = laterRowsMarkup(day);
    ASSERT_TRUE(later);
    std::string alone;
    // The first 60 rows go with the page itself and the later rows start at index 60, so 30 rows
    // are compared here. This number has to follow the split used by laterRowsMarkup.
    for (std::size_t i = 60; i < day.rows.size(); ++i) {
      alone += timelineRowMarkup(day.rows[i], day.jiraUrl).str();
    }
    EXPECT_EQ(later->str(), alone) << jira;
    EXPECT_THAT(alone, HasSubstr("href=\"#/?ticket=A+B%26c\"")) << jira;
  }
}

// The day page builds the stand-up on a helper thread beside the rows: the
// page, its later rows and the stand-up text read as when built on one
// thread, for a stand-up day with open work and for a day without.
TEST_F(DayPageTest, AModelBuiltOnTwoThreadsReadsAsOneBuiltOnOne) {
  test::seedFixtureDay(app.db);
  app.db.execute(
      "INSERT INTO work_items (source, kind, key, ref, title, status, url, since, details, "
      "fetched_at) VALUES ('jira', 'ticket', 'KOMB-12', 'KOMB-12', 'Add export', 'In Progress', "
      "NULL, NULL, '{\"category\":\"indeterminate\"}', '2025-10-06 09:30:00')");
  app.db.transaction([&] {
    for (int i = 0; i < 350; ++i) {
      // Events run a minute apart from 06:00 to 11:49. Types, seven ticket keys and highlights
      // follow different cycles, so many combinations occur, and the titles hold angle brackets
      // that need escaping.
      seed({.source = i % 3 == 0 ? "manual" : "jira",
            .type = i % 3 == 0 ? "note" : "comment",
            .at = fmt::format("2025-10-02 {:02}:{:02}:00", 6 + i / 60, i % 60),
            .title = fmt::format("Step {} of <KOMB-{}>", i, i % 7),
            .ref = fmt::format("KOMB-{}", i % 7),
            .highlighted = i % 4 == 0});
    }
  });
  app.context.settings.set("jira.url", "https://jira.example");
  HelperThread helper(true);
  // Covers the stand-up day, the long day before it with and without the filter, and a day with an
  // earlier month picked.
  for (const DayRoute& asked : {route({}), route("2025-10-02"), route("2025-10-02", {}, true),
                                route("2025-10-03", "2025-09")}) {
    SCOPED_TRACE(asked.date.value_or("#/"));
    // Starts empty for every route, so nothing kept from an earlier pass can take part in the
    // comparison.
    DigestInputsCache history;
    const DayPageModel beside =
        buildDayPageModel(app.db, app.context.settings, asked, history, helper);
    const DayPageModel alone = model(asked);
    // Two empty texts would be equal as well, so the comparison means something only once there is
    // a text.
    ASSERT_FALSE(alone.summaryText.empty());
    EXPECT_EQ(beside.summaryText, alone.summaryText);
    EXPECT_EQ(beside.plan.has_value(), alone.plan.has_value());
    // Both pages get the same extras, so a difference between them can come only from the models.
    const DayPageExtras extras{.anySourceConfigured = true, .jobStatus = "Idle.", .standup = {}};
    EXPECT_EQ(dayPageMarkup(beside, extras).str(), dayPageMarkup(alone, extras).str());
    // Keeps "no later rows" apart from empty markup, so one side having none and the other an
    // empty text counts as a difference.
    const auto text = [](const std::optional<SafeHtml>& markup) {
      return markup ? std::optional<std::string>(markup->str()) : std::nullopt;
    };
    EXPECT_EQ(text(laterRowsMarkup(beside, helper)), text(laterRowsMarkup(alone)));
  }
}

TEST_F(DayPageTest, AManualRowWithTextThatIsNotUtf8StillRenders) {
  seed({.source = "manual", .type = "note", .at = "16:00", .title = "Caf\xe9 chat"});
  std::string markup;
  // render() throws load errors on, so this covers building the model as well as writing the
  // markup.
  ASSERT_NO_THROW(markup = render(route("2025-10-03")));
  EXPECT_THAT(markup, HasSubstr("&quot;title&quot;:&quot;Caf\uFFFD chat&quot;"));
}

// The page reads data-entry with JSON.parse; the text is written by hand for
// speed and must stay what the JSON library writes, stray bytes replaced.
TEST(ManualEntryJson, WritesWhatTheJsonLibraryWrites) {
  const std::vector<std::string> texts = {
      "",
      "Plain words",
      "Say \"hi\" \\ back/slash",
      "line\nnext\ttab\r\b\f\x01\x1f end\x7f",
      "Caf\u00e9 \u2014 \u2713 \u0645\u0631\u062d\u0628\u0627",
      "Caf\xe9 chat \xff\xfe",
      "<b>&amp;</b> 'single'",
  };
  for (const std::string& text : texts) {
    // The id does not fit in 32 bits, so a narrower type on the way would show up as another
    // number.
    const ManualEntryValues entry{.id = 1234567890123,
                                  .kind = "call",
                                  .title = text,
                                  .text = text + text,
                                  .date = "2025-10-03",
                                  .start = "09:05",
                                  .end = text.empty() ? "" : "10:00"};
    // The texts are compared byte for byte, so the handwritten form must match the library's key
    // order and spacing too. In the call to dump, -1 gives one line without indentation, false
    // leaves characters outside ASCII unescaped, and replace turns invalid bytes into U+FFFD
    // instead of throwing.
    const std::string expected =
        core::Json{{"id", entry.id},     {"kind", entry.kind}, {"title", entry.title},
                   {"text", entry.text}, {"date", entry.date}, {"start", entry.start},
                   {"end", entry.end}}
            .dump(-1, ' ', false, core::Json::error_handler_t::replace);
    EXPECT_EQ(manualEntryJson(entry), expected) << text;
    const core::Json back = core::Json::parse(manualEntryJson(entry));
    EXPECT_EQ(back.at("id").get<std::int64_t>(), entry.id);
    EXPECT_EQ(back.at("end").get<std::string>(), entry.end);
  }
}

TEST_F(DayPageTest, AHighlightToggleWritesEveryIdOfTheRow) {
  // The three pushes to one branch fold into a single row, whose box carries all their ids. The
  // event at 10:00 stays a row of its own.
  const std::int64_t first = seed(test::gitlabPush("09:10", "feature/x", 2));
  const std::int64_t second = seed(test::gitlabPush("09:25", "feature/x", 0));
  const std::int64_t third = seed(test::gitlabPush("09:40", "feature/x", 3));
  const std::int64_t other = seed({.at = "10:00"});
  render(route("2025-10-03"));
  const std::string ids = fmt::format("{},{},{}", first, second, third);

  app.view.clear();
  // Counted before the event is sent, so the wait notices the end of the write however early it is
  // recorded.
  const std::size_t enabledBefore = enabledCount(fmt::format("hl-{}", first));
  EXPECT_TRUE(page.handle(InputEvent{.id = fmt::format("hl-{}", first),
                                     .data = {{"ids", ids}},
                                     .checked = true,
                                     .committed = true}));
  ASSERT_TRUE(
      app.loop.runUntil([&] { return enabledCount(fmt::format("hl-{}", first)) > enabledBefore; },
                        std::chrono::seconds(5)));
  const auto highlighted = app.db.select("SELECT id FROM events WHERE highlighted = 1 ORDER BY id");
  ASSERT_EQ(highlighted.size(), 3u);
  EXPECT_EQ(highlighted[2].integer("id"), third);
  // Disabled while the write runs, enabled after it; no notice.
  const auto attrs = app.view.ofType("attr");
  // Two commands and no more: a write that succeeds leaves the tick as the user set it and sends
  // no change to "checked".
  ASSERT_EQ(attrs.size(), 2u);
  EXPECT_EQ(attrs[0]["name"], "disabled");
  // Taking an attribute away is recorded as an "attr" command whose value is null.
  EXPECT_EQ(attrs[1]["value"], nullptr);
  EXPECT_TRUE(app.view.ofType("toast").empty());

  // Ticked only when every event of the row is.
  app.db.execute("UPDATE events SET highlighted = 0 WHERE id = ?", {second});
  // The expected text goes from the ids straight to autocomplete, so a "checked" between them
  // would break the match.
  EXPECT_THAT(render(route("2025-10-03")),
              HasSubstr(fmt::format("data-ids=\"{}\" autocomplete=\"off\" aria", ids)));
  app.db.execute("UPDATE events SET highlighted = 1 WHERE id = ?", {second});
  EXPECT_THAT(render(route("2025-10-03")),
              HasSubstr(fmt::format("data-ids=\"{}\" checked autocomplete=\"off\" aria", ids)));

  // Unticking clears all three, and the filter then shows only the other row.
  render(route("2025-10-03"));
  // The view still holds the enabling from the first toggle, so the wait has to compare with this
  // count and not with zero.
  const std::size_t untickBefore = enabledCount(fmt::format("hl-{}", first));
  page.handle(InputEvent{.id = fmt::format("hl-{}", first),
                         .data = {{"ids", ids}},
                         .checked = false,
                         .committed = true});
  ASSERT_TRUE(
      app.loop.runUntil([&] { return enabledCount(fmt::format("hl-{}", first)) > untickBefore; },
                        std::chrono::seconds(5)));
  EXPECT_TRUE(app.db.select("SELECT id FROM events WHERE highlighted = 1").empty());
  const std::size_t otherBefore = enabledCount(fmt::format("hl-{}", other));
  page.handle(InputEvent{.id = fmt::format("hl-{}", other),
                         .data = {{"ids", std::to_string(other)}},
                         .checked = true,
                         .committed = true});
  ASSERT_TRUE(
      app.loop.runUntil([&] { return enabledCount(fmt::format("hl-{}", other)) > otherBefore; },
                        std::chrono::seconds(5)));
  const DayPageModel filtered = model(route("2025-10-03", {}, true));
  ASSERT_EQ(filtered.rows.size(), 1u);
  EXPECT_EQ(filtered.rows[0].ids, std::vector<std::int64_t>{other});
}

TEST_F(DayPageTest, AFailedHighlightWriteRestoresTheCheckbox) {
  const std::int64_t id = seed({.at = "10:00"});
  render(route("2025-10-03"));
  // Every update of the table now aborts inside the database, so the page accepts the toggle and
  // the write itself is what fails.
  app.db.execute(
      "CREATE TRIGGER refuse BEFORE UPDATE ON events BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  app.view.clear();
  const std::string box = fmt::format("hl-{}", id);
  page.handle(InputEvent{
      .id = box, .data = {{"ids", std::to_string(id)}}, .checked = true, .committed = true});
  ASSERT_TRUE(written(box));

  EXPECT_EQ(app.db.select("SELECT highlighted FROM events")[0].integer("highlighted"), 0);
  const auto& commands = app.view.commands();
  // The order is part of the rule: the box is disabled at once, then its tick is taken back, the
  // message is sent, and the box is enabled last. A user can therefore not tick it again while it
  // shows the wrong state. It also means that all four commands are present once written()
  // returns.
  ASSERT_EQ(commands.size(), 4u);
  EXPECT_EQ(commands[0], command::attr(box, "disabled", ""));
  EXPECT_EQ(commands[1], command::removeAttr(box, "checked"));
  EXPECT_EQ(commands[2], command::toast("Could not save the highlight, please retry."));
  EXPECT_EQ(commands[3], command::removeAttr(box, "disabled"));
}

TEST_F(DayPageTest, HighlightTogglesForRowsThePageDoesNotShowAreIgnored) {
  const std::int64_t shown = seed({.at = "10:00"});
  const std::int64_t elsewhere = seed({.at = "2025-10-01 10:00:00"});
  render(route("2025-10-03"));
  // The list that mixes a shown id with a foreign one must be refused as a whole, leaving even the
  // shown event unwritten. The last three are not lists of ids at all.
  for (const std::string& ids : std::vector<std::string>{
           std::to_string(elsewhere), fmt::format("{},{}", shown, elsewhere), "1;2", "", "x"}) {
    page.handle(InputEvent{.id = "hl-1", .data = {{"ids", ids}}, .checked = true});
  }
  EXPECT_TRUE(app.db.select("SELECT id FROM events WHERE highlighted = 1").empty());
}

TEST_F(DayPageTest, TheDayPickerGoesToTheChosenDayKeepingTheFilterAndMonth) {
  render(route("2025-10-03", "2025-08", true));
  // The first two events go nowhere: a cleared field names no day, and a value that is not
  // committed may still be half typed. The third is committed and complete.
  page.handle(InputEvent{.id = "day-picker", .value = "", .committed = true});
  page.handle(InputEvent{.id = "day-picker", .value = "2025-09-1", .committed = false});
  page.handle(InputEvent{.id = "day-picker", .value = "2025-09-12", .committed = true});
  // Day links put the filter before the month, the reverse of month links.
  EXPECT_EQ(navigations(),
            std::vector<std::string>{"#/?date=2025-09-12&highlighted=1&month=2025-08"});
}

TEST_F(DayPageTest, ButtonsOpenTheDialogsOnThePageDay) {
  const std::int64_t id = seed({.source = "manual",
                                .type = "meeting",
                                .at = "10:00",
                                .end = "2025-10-03 10:45:00",
                                .title = "Sync",
                                .detail = "About export"});
  render(route("2025-10-03"));
  page.handle(ActionEvent{.action = "collect-open"});
  EXPECT_TRUE(page.collectDialog().isOpen());
  // The collect dialog's days start at today, whichever day the page shows.
  EXPECT_EQ(app.view.ofType("value").back(), command::value("to", "2025-10-06"));
  page.handle(DialogCloseEvent{"collect-dialog"});

  page.handle(ActionEvent{.action = "manual-open"});
  EXPECT_TRUE(page.manualDialog().isOpen());
  EXPECT_FALSE(page.manualDialog().editing());
  page.handle(DialogCloseEvent{"manual-dialog"});
  EXPECT_FALSE(page.dialogOpen());

  // The edit button's values come from the page's own rows.
  const std::string entry = fmt::format(
      R"({{"id":{},"kind":"note","title":"Forged","text":"","date":"2025-10-03","start":"10:00","end":""}})",
      id);
  page.handle(ActionEvent{.action = "edit-manual", .data = {{"entry", entry}}});
  EXPECT_EQ(page.manualDialog().editing(), id);
  EXPECT_EQ(app.view.html("manual-title"), "Edit the entry");
  const auto values = app.view.ofType("value");
  // The button's entry claims the title "Forged" and an empty end, but the form receives "Sync"
  // and 10:45 from the stored event.
  EXPECT_THAT(values, ::testing::Contains(command::value("title", "Sync")));
  EXPECT_THAT(values, ::testing::Contains(command::value("end", "10:45")));
  page.handle(DialogCloseEvent{"manual-dialog"});

  // No row of the page has the id 999, and the second text cannot be parsed. Both are turned down
  // with false, and no dialog opens.
  EXPECT_FALSE(
      page.handle(ActionEvent{.action = "edit-manual", .data = {{"entry", "{\"id\":999}"}}}));
  EXPECT_FALSE(page.handle(ActionEvent{.action = "edit-manual", .data = {{"entry", "not json"}}}));
  EXPECT_FALSE(page.dialogOpen());
}

TEST_F(DayPageTest, ADatabaseFailureFailsTheLoad) {
  // Loading the page reads this table for the footer, so without it the load itself fails.
  app.db.execute("DROP TABLE sync_states");
  std::optional<PageLoad> loaded;
  // Calls load directly because render() would throw the error on. The failure arrives through the
  // callback, and the page must not count as current afterwards.
  page.load({}, [&](PageLoad result) { loaded = std::move(result); });
  ASSERT_TRUE(loaded && loaded->error);
  EXPECT_FALSE(page.current());
}

// A long day's later rows are built and sent once its page has painted, and
// only while it is still shown; a short day's go with the page.
TEST_F(DayPageTest, ALongDaysLaterRowsFollowTheFirstPaintOfItsPage) {
  app.db.transaction([&] {
    for (int i = 0; i < 400; ++i) {
      seed({.source = "gitlab",
            .type = "comment",
            .at = fmt::format("2025-10-03 {:02}:{:02}:00", 6 + i / 60, i % 60),
            .title = fmt::format("Comment {}", i)});
    }
    // These 100 rows also exceed the 60 that go with the page, so both days have later rows. The
    // size of the day decides whether they wait for the paint.
    for (int i = 0; i < 100; ++i) {
      seed({.source = "gitlab",
            .type = "comment",
            .at = fmt::format("2025-10-02 {:02}:{:02}:00", 6 + i / 60, i % 60),
            .title = fmt::format("Earlier comment {}", i)});
    }
  });
  // Holds paints back until paint() is called, so the test can look at the view before and after
  // that moment.
  app.view.holdPaints = true;
  render({"2025-10-03", {}, false});
  EXPECT_TRUE(app.view.htmlHistory("later-rows").empty());
  app.view.paint();
  ASSERT_EQ(app.view.htmlHistory("later-rows").size(), 1u);
  EXPECT_THAT(app.view.html("later-rows").value_or(""), HasSubstr("Comment 399"));

  // Left for another day before it painted: the long day's rows stay away,
  // and the short day's go at once.
  app.view.clear();
  render({"2025-10-03", {}, false});
  render({"2025-10-02", {}, false});
  EXPECT_EQ(app.view.htmlHistory("later-rows").size(), 1u);
  EXPECT_THAT(app.view.html("later-rows").value_or(""), HasSubstr("Earlier comment 99"));
  // This paint is when the long day's rows would have been sent. The count stays at one because
  // its page has been replaced, and that one belongs to the short day.
  app.view.paint();
  EXPECT_EQ(app.view.htmlHistory("later-rows").size(), 1u);
}

}  // namespace
}  // namespace vetrolog::ui
