// The reader's place on a long day in the real window: it holds when the day
// is shown again, when the reader comes back to it through the history, when
// the window gets narrower and when the whole page is selected.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/json.h"
#include "support/day_fixture.h"
#include "support/day_rows.h"
#include "support/day_window_app.h"

namespace vetrolog::test {
namespace {

using core::Json;

constexpr const char* kDay = "2025-10-03";
constexpr const char* kRoute = "#/?date=2025-10-03";
constexpr int kRows = 3000;

// A long day whose first rows each name a ticket of their own, and whose later
// rows name one ticket a hundred rows at a time. Rows of one ticket have no
// border between them, so the later blocks are shorter than a guess made from
// the first rows: a block laid out for the first time changes its height.
void seedUnevenDay(store::Database& db) {
  db.transaction([&] {
    for (int i = 0; i < kRows; ++i) {
      const int second = 6 * 3600 + i * 16 * 3600 / kRows;
      seedEvent(db, SeedEvent{.source = i % 2 ? "gitlab" : "github",
                              .type = "comment",
                              .at = fmt::format("2025-10-03 {:02}:{:02}:{:02}", second / 3600,
                                                second / 60 % 60, second % 60),
                              .title = fmt::format(
                                  "Row {} of the uneven day{}", i,
                                  i < 100 ? ", with a title that wraps in a narrow window" : ""),
                              .project = "grp/app",
                              .ref = fmt::format("KOMB-{}", i < 100 ? i + 1 : 100 + i / 100),
                              .detail = "looked at the export of the monthly report"});
    }
    seedEvent(db, SeedEvent{.source = "manual",
                            .type = "note",
                            .at = "2025-10-03 14:00:30",
                            .title = "Note in the middle of the day",
                            .detail = "Wrote it up"});
  });
}

void showWholeDay(DayWindowApp& app) {
  app.showDay(kRoute, kDay);
  app.page().waitFor(
      fmt::format("return {} === {} && document.querySelector('#app template') === null;",
                  kDayRowCount, kRows + 1));
}

// Until the window has not moved for a few frames (a key's scrolling glides).
void waitStill(WebDriverSession& page) {
  page.executeAsync(R"(
    const done = arguments[0];
    let [y, still] = [scrollY, 0];
    const next = () => {
      still = scrollY === y ? still + 1 : 0;
      y = scrollY;
      still >= 5 ? done() : requestAnimationFrame(next);
    };
    requestAnimationFrame(next);
  )");
}

// The row of the day at a height of the window: its text and its top.
constexpr const char* kRowAt = R"(
  const row = document.elementFromPoint(innerWidth / 2, arguments[0])?.closest('#day-rows tr');
  return row ? [row.textContent, row.getBoundingClientRect().top] : null;
)";

Json rowAt(WebDriverSession& page, int viewY) {
  return page.execute(kRowAt, Json::array({viewY}));
}

// The scroll bar dragged from the top to `fraction` of the window's height.
void dragScrollBar(WebDriverSession& page, double fraction) {
  const int width = page.execute("return innerWidth;").get<int>();
  const int height = page.execute("return innerHeight;").get<int>();
  page.drag(width - 3, 5, width - 3, static_cast<int>(height * fraction));
  page.waitFrames(3);
}

// A click where the element is in the window, without scrolling to it.
void clickInPlace(WebDriverSession& page, const std::string& selector, int viewY) {
  const Json at = page.execute(R"(
    const row = document.elementFromPoint(innerWidth / 2, arguments[1]).closest('tr');
    const box = row.querySelector(arguments[0]).getBoundingClientRect();
    return [Math.round(box.left + 4), Math.round(box.top + box.height / 2)];
  )",
                               Json::array({selector, viewY}));
  page.drag(at[0].get<int>(), at[1].get<int>(), at[0].get<int>(), at[1].get<int>(),
            std::chrono::milliseconds(0));
}

// Waits until the row `expected` is back at the height where it was, give or
// take a pixel, and stays there a few frames.
void expectRowBack(WebDriverSession& page, const Json& expected, int viewY) {
  const auto back = [&] {
    const Json now = rowAt(page, viewY);
    return !now.is_null() && now.at(0) == expected.at(0) &&
           std::abs(now.at(1).get<double>() - expected.at(1).get<double>()) <= 1.5;
  };
  for (int i = 0; i < 100 && !back(); ++i) page.waitFrames(2);
  page.waitFrames(10);
  const Json now = rowAt(page, viewY);
  ASSERT_FALSE(now.is_null());
  EXPECT_EQ(now.at(0), expected.at(0));
  EXPECT_NEAR(now.at(1).get<double>(), expected.at(1).get<double>(), 1.5);
}

TEST(DayPlaceWindow, BackAndForwardBringTheReaderToWhereTheyWereOnTheDay) {
  DayWindowApp app(seedUnevenDay);
  WebDriverSession& page = app.page();
  showWholeDay(app);
  dragScrollBar(page, 0.6);
  const Json left = rowAt(page, 300);
  ASSERT_FALSE(left.is_null());
  ASSERT_GT(page.execute("return scrollY;").get<double>(), 20'000);

  // The row's ticket, which opens at its top, then Back.
  clickInPlace(page, "a.ticket-key", 300);
  page.waitFor("return document.querySelector('#app h1[data-ticket]') !== null;");
  EXPECT_EQ(page.execute("return scrollY;"), 0);
  page.back();
  page.waitFor(fmt::format("return document.querySelector('#app h1[data-date=\"{}\"]');", kDay));
  expectRowBack(page, left, 300);

  // Elsewhere on the day, then Forward to the ticket and Back again: the
  // place it was left at last.
  page.pressKeys({"\ue00f"});  // PageDown
  page.pressKeys({"\ue00f"});
  waitStill(page);
  const Json later = rowAt(page, 300);
  ASSERT_NE(later.at(0), left.at(0));
  page.forward();
  page.waitFor("return document.querySelector('#app h1[data-ticket]') !== null;");
  EXPECT_EQ(page.execute("return scrollY;"), 0);
  page.back();
  page.waitFor(fmt::format("return document.querySelector('#app h1[data-date=\"{}\"]');", kDay));
  expectRowBack(page, later, 300);
}

TEST(DayPlaceWindow, AnEntrySavedFarDownStaysWhereItWasInTheWindow) {
  DayWindowApp app(seedUnevenDay);
  WebDriverSession& page = app.page();
  showWholeDay(app);
  // The window moved at once to the note, the rows above it passed over.
  scrollDayRowIntoView(page, "entry.text.includes('Note in the middle')");
  page.execute("scrollBy(0, -400);");
  page.waitFrames(3);
  const Json before = page.execute(R"(
    const row = document.querySelector('#day-rows .edit-manual')?.closest('tr');
    return row ? row.getBoundingClientRect().top : null;
  )");
  ASSERT_TRUE(before.is_number());
  ASSERT_GT(before.get<double>(), 0);
  ASSERT_LT(before.get<double>(), page.execute("return innerHeight;").get<double>() - 30);

  clickInPlace(page, ".edit-manual", static_cast<int>(before.get<double>()) + 10);
  page.waitFor("return document.getElementById('manual-dialog').open;");
  page.execute("document.getElementById('title').value = '';");
  page.sendKeys(page.findElement("#title"), "Renamed note");
  page.click(page.findElement("#manual-save"));
  page.waitFor(R"(
    return !document.getElementById('manual-dialog').open &&
        document.querySelector('#app template') === null &&
        document.querySelector('#day-rows .edit-manual')?.closest('tr').textContent
            .includes('Renamed note');
  )");
  const Json expected = page.execute(
      "return [document.querySelector('#day-rows .edit-manual')"
      ".closest('tr').textContent, arguments[0]];",
      Json::array({before}));
  expectRowBack(page, expected, static_cast<int>(before.get<double>()) + 10);
  // The keyboard is back on the row's edit button, and the page gets its own
  // height back.
  EXPECT_EQ(page.execute("return document.activeElement.className;"), "edit-manual");
  page.waitFor("return document.getElementById('app').style.minHeight === '';");
}

TEST(DayPlaceWindow, TheRowAtTheTopStaysThereWhenTheWindowGetsNarrower) {
  DayWindowApp app(seedUnevenDay);
  WebDriverSession& page = app.page();
  page.setWindowRect(1400, 900);
  showWholeDay(app);
  dragScrollBar(page, 0.5);
  const Json top = rowAt(page, 5);
  ASSERT_FALSE(top.is_null());
  // Narrower, so that the lines above the day's rows wrap.
  const Json heightAbove = page.execute(
      "return document.getElementById('day-rows').getBoundingClientRect().top + scrollY;");
  page.setWindowRect(760, 900);
  page.waitFor("return innerWidth < 800;");
  ASSERT_GT(page.execute("return document.getElementById('day-rows')"
                         ".getBoundingClientRect().top + scrollY;")
                .get<double>(),
            heightAbove.get<double>() + 20);
  expectRowBack(page, top, 5);
}

TEST(DayPlaceWindow, SelectingTheWholeDayLeavesTheRowInTheMiddleOfTheWindowWhereItIs) {
  DayWindowApp app(seedUnevenDay);
  WebDriverSession& page = app.page();
  showWholeDay(app);
  dragScrollBar(page, 0.5);
  ASSERT_EQ(page.execute("return document.querySelector('#day-rows .more-rows.light') !== null;"),
            true);
  // Where the row in the middle of the window is in each frame drawn: read
  // once the sizes of the frame are known and the page has answered them.
  page.execute(R"(
    const row = document.elementFromPoint(innerWidth / 2, innerHeight / 2).closest('tr');
    const top = row.getBoundingClientRect().top;
    window.__moved = 0;
    window.__seen = 0;
    const watch = new ResizeObserver(() => {
      window.__seen += 1;
      window.__moved = Math.max(window.__moved, Math.abs(row.getBoundingClientRect().top - top));
    });
    for (const part of document.getElementById('app').children) watch.observe(part);
    for (const part of document.getElementById('day-rows').children) watch.observe(part);
    window.__row = row;
    window.__top = top;

  )");
  page.pressKeys({"\ue009", "a"});  // Ctrl+A
  // Every block is laid out and whole over the next frames.
  page.waitFor("return document.querySelector('#day-rows .more-rows.light') === null;",
               std::chrono::seconds(10));
  page.waitFrames(10);
  EXPECT_EQ(page.execute("return [window.__seen > 1, window.__moved <= 1.5,"
                         " Math.abs(window.__row.getBoundingClientRect().top - window.__top)"
                         " <= 1.5, getSelection().toString().includes('Row 2999 of')];"),
            Json::array({true, true, true, true}))
      << page.execute("return window.__moved;").dump();
}

}  // namespace
}  // namespace vetrolog::test
