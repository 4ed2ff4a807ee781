// The day page in the real program and window, driven through WebDriver, on
// a database seeded with a fixture day (Friday 3 October 2025, UTC).

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/json.h"
#include "support/day_fixture.h"
#include "support/day_rows.h"
#include "support/day_window_app.h"
#include "support/x_clipboard.h"

namespace vetrolog::test {
namespace {

using core::Json;

constexpr const char* kDay = "2025-10-03";
constexpr const char* kRoute = "#/?date=2025-10-03";

// The description cells of the table, in order (a long day's later rows
// follow the table in blocks of their own); a light row's line.
Json descriptions(WebDriverSession& page) {
  return page.execute(std::string(kDayRows) +
                      "return dayRows().map(({row, text}) =>"
                      "  row?.cells.length === 6 ? row.cells[4].textContent : text);");
}

std::int64_t idOf(store::Database& db, const std::string& title) {
  return db.select("SELECT id FROM events WHERE title = ?", {title}).at(0).integer("id");
}

// Clicks the previous-day link and gives the time until 2 October is shown.
std::chrono::steady_clock::duration timeToPreviousDay(WebDriverSession& page) {
  const auto clicked = std::chrono::steady_clock::now();
  page.click(page.findElement("#prev"));
  page.waitFor("return document.querySelector('#app h1[data-date=\"2025-10-02\"]') !== null;",
               std::chrono::seconds(3));
  return std::chrono::steady_clock::now() - clicked;
}

// Whether `sql` finds a row within five seconds.
bool rowAppears(store::Database& db, const std::string& sql) {
  for (int i = 0; i < 200; ++i) {
    if (!db.select(sql).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

struct DayWindowTest : ::testing::Test {
  DayWindowApp app{[](store::Database& db) { seedFixtureDay(db); }};
  WebDriverSession& page = app.page();

  void SetUp() override { app.showDay(kRoute, kDay); }
};

TEST_F(DayWindowTest, TheDayRowsAppearInOrderAndTheHighlightFilterKeepsTheTickedRow) {
  EXPECT_EQ(descriptions(page),
            Json::array({"Pushed to KOMB-12-export2 pushes · 3 commits · on KOMB-12-export · "
                         "09:10 → 09:25 · grp/app",
                         "!45 KOMB-12 Add exportgrp/app", "#7 Fix loginapproved · org/app",
                         "Add exportTo Do → In Progress · KOMB", "Sprint review→ 15:00"}));
  EXPECT_EQ(page.text(page.findElement("#day-total")), "6 events");

  store::Database db = app.openDatabase();
  const std::int64_t review = idOf(db, "#7 Fix login");
  page.click(page.findElement("#hl-" + std::to_string(review)));
  page.waitFor("return !document.getElementById('hl-" + std::to_string(review) + "').disabled;");
  for (int i = 0; i < 100; ++i) {
    if (!db.select("SELECT id FROM events WHERE highlighted = 1").empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const auto highlighted = db.select("SELECT id FROM events WHERE highlighted = 1");
  ASSERT_EQ(highlighted.size(), 1u);
  EXPECT_EQ(highlighted[0].integer("id"), review);

  page.click(page.findElement("#highlight-switch"));
  page.waitFor(
      "return document.getElementById('highlight-switch').getAttribute('aria-checked') === "
      "'true';");
  EXPECT_EQ(page.url(), "vetrolog://app/index.html#/?date=2025-10-03&highlighted=1");
  EXPECT_EQ(descriptions(page), Json::array({"#7 Fix loginapproved · org/app"}));
  EXPECT_EQ(page.text(page.findElement("#day-total")), "1 highlighted");
  EXPECT_EQ(page.execute("return document.querySelector('#day-table input.hl').checked;"), true);
}

TEST_F(DayWindowTest, SpaceOnAHighlightBoxKeepsTheKeyboardOnItWhileItsWriteWaits) {
  store::Database db = app.openDatabase();
  const std::string box = "hl-" + std::to_string(idOf(db, "#7 Fix login"));
  db.execute("BEGIN IMMEDIATE");
  page.sendKeys(page.findElement("#" + box), " ");
  page.waitFor("return document.getElementById('" + box + "').disabled;");
  // A few frames with the box disabled.
  page.executeAsync(
      "const done = arguments[0]; "
      "requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(done)));");
  db.execute("COMMIT");
  page.waitFor("return !document.getElementById('" + box + "').disabled;");
  EXPECT_EQ(page.execute("return [document.activeElement.id, document.activeElement.checked];"),
            Json::array({box, true}));
}

TEST_F(DayWindowTest, AHighlightWaitingForTheWriteLockLeavesTheWindowLive) {
  store::Database db = app.openDatabase();
  const std::int64_t review = idOf(db, "#7 Fix login");
  // As a long collection holds it: the write lock, for longer than a frame.
  db.execute("BEGIN IMMEDIATE");
  page.click(page.findElement("#hl-" + std::to_string(review)));
  EXPECT_LT(timeToPreviousDay(page), std::chrono::milliseconds(1500));
  db.execute("COMMIT");
  // The write goes through once the lock is free.
  EXPECT_TRUE(rowAppears(db, "SELECT id FROM events WHERE highlighted = 1"));
}

TEST_F(DayWindowTest, AManualEntryWaitingForTheWriteLockLeavesTheWindowLive) {
  store::Database db = app.openDatabase();
  db.execute("BEGIN IMMEDIATE");
  page.click(page.findElement("#manual-open"));
  page.waitFor("return document.getElementById('manual-dialog').open;");
  page.sendKeys(page.findElement("#title"), "Call with the bank");
  page.execute("document.getElementById('start').value = '16:30';");
  page.click(page.findElement("#manual-save"));
  page.waitFor("return document.getElementById('manual-save').disabled;");
  // Escape closes the dialog while the write waits; another day opens at once.
  page.sendKeys(page.findElement("#title"), "\ue00c");
  page.waitFor("return !document.getElementById('manual-dialog').open;");
  EXPECT_LT(timeToPreviousDay(page), std::chrono::milliseconds(1500));
  EXPECT_TRUE(db.select("SELECT id FROM events WHERE source = 'manual'").empty());
  db.execute("COMMIT");

  // Once the lock is free the entry lands, and its day shows it.
  ASSERT_TRUE(rowAppears(db, "SELECT id FROM events WHERE source = 'manual'"));
  app.showDay(kRoute, kDay);
  EXPECT_EQ(descriptions(page).back(), "Call with the bank");
  EXPECT_EQ(page.execute("return document.getElementById('toast').textContent;"), "");
}

TEST_F(DayWindowTest, ArrowKeysMoveToThePreviousAndNextDay) {
  page.execute(
      "window.__hashes = [];"
      "window.addEventListener('hashchange', () => window.__hashes.push(location.hash));");
  // Typed in the day picker, the arrow stays in the field.
  page.sendKeys(page.findElement("#day-picker"), "\ue012");  // ArrowLeft
  page.sendKeys(page.findElement("body"), "\ue012");
  page.waitFor("return document.querySelector('#app h1[data-date=\"2025-10-02\"]') !== null;");
  page.sendKeys(page.findElement("body"), "\ue014");  // ArrowRight
  page.waitFor("return document.querySelector('#app h1[data-date=\"2025-10-03\"]') !== null;");
  EXPECT_EQ(page.execute("return window.__hashes;"),
            Json::array({"#/?date=2025-10-02", "#/?date=2025-10-03"}));
}

TEST_F(DayWindowTest, ADateTypedIntoTheDayPickerOpensThatDayOnceTheTypingEnds) {
  page.execute(
      "window.__hashes = [];"
      "window.addEventListener('hashchange', () => window.__hashes.push(location.hash));");
  // The field fires "change" at every part typed: none of them opens a day.
  page.sendKeys(page.findElement("#day-picker"), "09/15/2025");
  EXPECT_EQ(page.execute("return [window.__hashes, document.getElementById('day-picker').value];"),
            Json::array({Json::array(), "2025-09-15"}));
  page.sendKeys(page.findElement("#day-picker"), "\ue007");  // Enter
  page.waitFor("return document.querySelector('#app h1[data-date=\"2025-09-15\"]') !== null;");
  // The new page's picker has the keyboard and takes the next date; Tab ends it too.
  for (const char key : std::string("08/14/2025")) page.pressKeys({std::string(1, key)});
  page.pressKeys({"\ue004"});
  page.waitFor("return document.querySelector('#app h1[data-date=\"2025-08-14\"]') !== null;");
  EXPECT_EQ(page.execute("return window.__hashes;"),
            Json::array({"#/?date=2025-09-15", "#/?date=2025-08-14"}));
  // Escape takes the typing back, and a click on the page then opens nothing.
  page.sendKeys(page.findElement("#day-picker"), "07/01/2025");
  page.pressKeys({"\ue00c"});
  EXPECT_EQ(page.execute("return document.getElementById('day-picker').value;"), "2025-08-14");
  page.click(page.findElement("#app h1"));
  // A press on the field itself (it may open the calendar) does not end the typing.
  page.sendKeys(page.findElement("#day-picker"), "06/30/2025");
  page.click(page.findElement("#day-picker"));
  page.waitFrames(3);
  EXPECT_EQ(page.execute("return window.__hashes;"),
            Json::array({"#/?date=2025-09-15", "#/?date=2025-08-14"}));
}

TEST_F(DayWindowTest, ARunThroughMoreDaysThanTheHistoryNotesAtOnceShowsEachOfThem) {
  // WebKit lets a page note its history entries only 100 times in 30 s; the
  // days asked for after that go in all the same.
  const Json shown = page.executeAsync(R"(
    const done = arguments[0];
    let day = 0;
    const next = () => {
      if (day === 120) return done(day);
      const date = new Date(Date.UTC(2025, 0, 1 + day)).toISOString().slice(0, 10);
      const observer = new MutationObserver(() => {
        if (!document.querySelector(`#app h1[data-date="${date}"]`)) return;
        observer.disconnect();
        day += 1;
        next();
      });
      observer.observe(document.getElementById('app'), {childList: true, subtree: true});
      location.hash = `#/?date=${date}`;
    };
    next();
  )");
  EXPECT_EQ(shown, 120);
}

TEST_F(DayWindowTest, AManualNoteIsAddedEditedAndDeletedThroughTheDialog) {
  page.execute("window.__alerted = false; window.alert = () => { window.__alerted = true; };");
  page.click(page.findElement("#manual-open"));
  page.waitFor("return document.getElementById('manual-dialog').open;");
  EXPECT_EQ(page.execute("return [document.getElementById('manual-title').textContent,"
                         " document.getElementById('date').value,"
                         " document.getElementById('start').value,"
                         " document.getElementById('manual-delete').hidden,"
                         " document.getElementById('manual-ticket-hint').hidden,"
                         " document.activeElement.id];"),
            Json::array({"Add an entry", kDay, "09:00", true, true, "title"}));

  page.click(page.findElement("#kind-note"));
  page.waitFor("return !document.getElementById('manual-ticket-hint').hidden;");
  const std::string title = "Note <img src=x onerror=alert(1)>";
  page.sendKeys(page.findElement("#title"), title);
  page.sendKeys(page.findElement("#text"), "About KOMB-12");
  page.execute("document.getElementById('start').value = '16:30';");
  page.click(page.findElement("#manual-save"));
  page.waitFor("return !document.getElementById('manual-dialog').open;");
  page.waitFor("return document.querySelectorAll('#day-table tbody tr').length === 6;");

  Json rows = descriptions(page);
  EXPECT_EQ(rows.back(), title + "About KOMB-12");
  EXPECT_EQ(page.execute("return [document.querySelector('#app img[src=\"x\"]'), window.__alerted,"
                         " document.querySelector('#day-table tbody tr:last-child').className];"),
            Json::array({nullptr, false, "manual tone-4"}));

  // Edit: the dialog opens with the entry's values.
  page.click(page.findElement("#day-table .edit-manual"));
  page.waitFor("return document.getElementById('manual-dialog').open;");
  EXPECT_EQ(page.execute("return [document.getElementById('manual-title').textContent,"
                         " document.getElementById('title').value,"
                         " document.getElementById('kind-note').checked,"
                         " document.getElementById('start').value,"
                         " document.getElementById('manual-delete').hidden];"),
            Json::array({"Edit the entry", title, true, "16:30", false}));
  page.execute("document.getElementById('title').value = '';");
  page.sendKeys(page.findElement("#title"), "Renamed note");
  page.click(page.findElement("#manual-save"));
  page.waitFor("return !document.getElementById('manual-dialog').open;");
  page.waitFor(
      "const rows = [...document.querySelectorAll('#day-table tbody tr')];"
      "return rows.some((row) => row.textContent.includes('Renamed note'));");

  // Delete: two clicks.
  page.click(page.findElement("#day-table .edit-manual"));
  page.waitFor("return document.getElementById('manual-dialog').open;");
  page.click(page.findElement("#manual-delete"));
  page.waitFor(
      "return document.getElementById('manual-delete').textContent === "
      "'Click again to delete';");
  EXPECT_EQ(page.execute("return document.getElementById('manual-dialog').open;"), true);
  page.click(page.findElement("#manual-delete"));
  page.waitFor("return !document.getElementById('manual-dialog').open;");
  page.waitFor("return document.querySelectorAll('#day-table tbody tr').length === 5;");
  store::Database db = app.openDatabase();
  EXPECT_TRUE(db.select("SELECT id FROM events WHERE source = 'manual'").empty());
}

TEST_F(DayWindowTest, AnEntryEditedFromTheKeyboardLeavesTheKeyboardOnItsRow) {
  page.click(page.findElement("#manual-open"));
  page.waitFor("return document.getElementById('manual-dialog').open;");
  page.sendKeys(page.findElement("#title"), "Call with the bank");
  page.click(page.findElement("#manual-save"));
  page.waitFor("return document.querySelector('#day-table .edit-manual') !== null;");

  page.sendKeys(page.findElement("#day-table .edit-manual"), "\ue007");  // Enter
  page.waitFor("return document.getElementById('manual-dialog').open;");
  page.sendKeys(page.findElement("#title"), " again\ue007");  // and Enter saves
  page.waitFor(R"(
    return !document.getElementById('manual-dialog').open &&
        document.querySelector('#day-table .edit-manual').closest('tr').textContent
            .includes('Call with the bank again');
  )");
  EXPECT_EQ(page.execute("return document.activeElement === "
                         "document.querySelector('#day-table .edit-manual');"),
            true);
}

TEST_F(DayWindowTest, AnInvalidEntryShowsItsMessagesInTheDialog) {
  page.click(page.findElement("#manual-open"));
  page.waitFor("return document.getElementById('manual-dialog').open;");
  // Only blanks pass the field's own check, not the entry's.
  page.sendKeys(page.findElement("#title"), "   ");
  page.execute("document.getElementById('end').value = '08:00';");
  page.click(page.findElement("#manual-save"));
  page.waitFor("return !document.getElementById('manual-error').hidden;");
  EXPECT_EQ(page.execute("return [document.getElementById('manual-error').textContent,"
                         " document.getElementById('manual-dialog').open];"),
            Json::array({"The name is required.\nThe end must be after the start.", true}));
  page.click(page.findElement("#manual-cancel"));
  page.waitFor("return !document.getElementById('manual-dialog').open;");
  EXPECT_EQ(descriptions(page).size(), 5u);
}

// Pictures of the window in the light and the dark theme, as
// test-artifacts/{prefix}light.png and {prefix}dark.png.
void screenshotBothThemes(DayWindowApp& app, const std::string& prefix) {
  WebDriverSession& page = app.page();
  for (const char* theme : {"light", "dark"}) {
    page.execute("document.documentElement.setAttribute('data-theme', arguments[0]);",
                 Json::array({theme}));
    // Two frames: the new palette is painted.
    page.executeAsync(
        "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(done));");
    const std::filesystem::path file = testArtifactsDir() / (prefix + theme + ".png");
    std::filesystem::remove(file);
    app.screenshotWindow(file);
    std::ifstream png(file, std::ios::binary);
    std::string magic(4, '\0');
    png.read(magic.data(), 4);
    EXPECT_EQ(magic.substr(1), "PNG");
    EXPECT_GT(std::filesystem::file_size(file), 10'000u);
  }
}

TEST(DayWindowPicture, ScreenshotsOfTheSeededDayInBothThemes) {
  // On a display of its own: no other test's window covers this one.
  const PrivateDisplay display;
  DayWindowApp app([](store::Database& db) { seedFixtureDay(db); }, {{"DISPLAY", display.name()}});
  app.showDay(kRoute, kDay);
  screenshotBothThemes(app, "day-page-");
}

TEST(DayWindowColumns, TicketKeysWithoutASummaryShowWhole) {
  // Keys of wide capitals, one long, with no summary: the column is sized
  // from their text alone.
  DayWindowApp app([](store::Database& db) {
    int minute = 0;
    for (const char* key : {"KOMB-7", "MW-1", "DEVOPS-4711", "WWWMMM-88"}) {
      seedEvent(db, SeedEvent{.source = "github",
                              .type = "commit",
                              .at = fmt::format("10:{:02}", minute++),
                              .title = fmt::format("Work on {}", key),
                              .project = "org/app",
                              .ref = key});
    }
  });
  app.showDay(kRoute, kDay);
  EXPECT_EQ(app.page().execute("return [...document.querySelectorAll('#day-table td.ticket')]"
                               "  .filter((cell) => cell.scrollWidth > cell.clientWidth)"
                               "  .map((cell) => cell.textContent);"),
            Json::array());
}

// A long day: 1,000 events (or `count`), none of them pushes, so one row each.
void seedLongDay(store::Database& db, int count = 1000) {
  db.transaction([&] {
    for (int i = 0; i < count; ++i) {
      const int minute = 6 * 60 + i * 1000 / count;
      seedEvent(db, SeedEvent{.source = i % 3 == 0   ? "github"
                                        : i % 3 == 1 ? "gitlab"
                                                     : "jira",
                              .type = i % 2 ? "comment" : "review",
                              .at = fmt::format("{:02}:{:02}", minute / 60 % 24, minute % 60),
                              .title = fmt::format("Row {} of the long day", i),
                              .project = "grp/app",
                              .ref = fmt::format("KOMB-{}", i / 25 + 1),
                              .detail = "approved"});
    }
    db.execute(
        "INSERT INTO tickets (key, summary, fetched_at) VALUES ('KOMB-1', 'Export of the "
        "monthly report', '2025-10-03 20:00:00')");
  });
}

TEST(DayWindowLongDay, TheFirstRowsShowAtOnceAndEveryRowFollowsInOrder) {
  // On a display of its own, for the pictures of both themes.
  const PrivateDisplay display;
  DayWindowApp app([](store::Database& db) { seedLongDay(db); }, {{"DISPLAY", display.name()}});
  WebDriverSession& page = app.page();
  // The program opens on the long day: start from another, so that the day
  // counted below is the one asked for, not the one the program opened with.
  app.showDay("#/?date=2025-10-02", "2025-10-02");
  // Counted in the frame in which the day first shows, then once every row is in.
  const Json counts = page.executeAsync(std::string(R"(
    const done = arguments[0];
    const count = () => )") + kDayRowCount +
                                        R"(;
    const observer = new MutationObserver(() => {
      if (!document.querySelector('#app h1[data-date="2025-10-03"]')) return;
      observer.disconnect();
      const first = count();
      const wait = () => count() >= 1000 ? done([first, count()]) : requestAnimationFrame(wait);
      wait();
    });
    observer.observe(document.getElementById('app'), {childList: true, subtree: true});
    location.hash = '#/?date=2025-10-03';
  )");
  // Fewer than a screenful: the day's stand-up block takes the top of it.
  EXPECT_GE(counts.at(0).get<int>(), 10);
  EXPECT_LT(counts.at(0).get<int>(), 1000);
  EXPECT_EQ(counts.at(1).get<int>(), 1000);
  const Json rows = descriptions(page);
  ASSERT_EQ(rows.size(), 1000u);
  // Rows away from the view hold their text in a line of their own (see below).
  for (const int i : {0, 59, 60, 61, 999}) {
    EXPECT_THAT(rows.at(static_cast<std::size_t>(i)).get<std::string>(),
                ::testing::HasSubstr(fmt::format("Row {} of the long day", i)));
  }
  EXPECT_EQ(page.execute("return document.querySelector('#day-table template');"), nullptr);
  // Rows far below the screen are found by find-in-page, and found where they
  // are: in their row, or in their line of a light block.
  EXPECT_THAT(page.execute(std::string(kDayRows) + R"(
    getSelection().removeAllRanges();
    if (!window.find('Row 987 of the long day')) return 'not found';
    const {anchorNode, anchorOffset} = getSelection();
    getSelection().removeAllRanges();
    const part = anchorNode.parentElement.closest('#day-rows > *');
    const rows = dayRows();
    const inPart = anchorNode.parentElement.closest('tr')?.sectionRowIndex ??
        anchorNode.data.slice(0, anchorOffset).split('\n').length - 1;
    return rows[rows.findIndex((entry) => entry.part === part) + inPart].text;
  )")
                  .get<std::string>(),
              ::testing::HasSubstr("Row 987 of the long day"));

  // A block that has been in view keeps its whole rows. Off screen again, its
  // short cells go without their clip (the description keeps its own); in
  // view, they have it back.
  constexpr const char* kBlockClips = R"(
    const block = document.querySelectorAll('#day-rows .more-rows')[8];
    const style = (cell) => getComputedStyle(block.querySelector(cell)).overflowX;
    return [block.classList.contains('unseen'), style('td.time'), style('td.ticket'),
            style('td.desc')];
  )";
  page.execute("document.querySelectorAll('#day-rows .more-rows')[8].scrollIntoView();");
  page.waitFor(fmt::format("const [unseen] = (() => {{ {} }})(); return !unseen;", kBlockClips));
  EXPECT_EQ(page.execute(kBlockClips), Json::array({false, "hidden", "hidden", "hidden"}));
  page.execute("window.scrollTo(0, 0);");
  page.waitFor(fmt::format("const [unseen] = (() => {{ {} }})(); return unseen;", kBlockClips));
  EXPECT_EQ(page.execute(kBlockClips), Json::array({true, "visible", "visible", "hidden"}));

  // Leaving the day takes the focus from its rows, which stay a moment out of
  // sight, taking no room, hidden from assistive technology and out of reach
  // of the focus: asked in the moment the next day arrives.
  EXPECT_EQ(page.executeAsync(R"(
    const done = arguments[0];
    [...document.querySelectorAll('#day-rows input.hl')].at(-1).focus();
    const observer = new MutationObserver(() => {
      if (!document.querySelector('#app h1[data-date="2025-10-02"]')) return;
      observer.disconnect();
      const leaving = [...document.querySelectorAll('#app .leaving')];
      const blurred = document.activeElement === document.body;
      document.querySelector('#app .leaving input.hl').focus();
      done([blurred, leaving.length > 0,
            leaving.every((block) => block.getBoundingClientRect().height === 0),
            leaving.every((block) => block.getAttribute('aria-hidden') === 'true'),
            document.activeElement.closest('.leaving') === null]);
    });
    observer.observe(document.getElementById('app'), {childList: true, subtree: true});
    location.hash = '#/?date=2025-10-02';
  )"),
            Json::array({true, true, true, true, true}));
  // Leaving the day while its rows still arrive leaves none behind.
  app.showDay(kRoute, kDay);
  app.showDay("#/?date=2025-10-02", "2025-10-02");
  page.executeAsync(
      "const done = arguments[0]; "
      "requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(done)));");
  EXPECT_EQ(page.execute(fmt::format("return {};", kDayRowCount)), 1);
  // The rows it left are dropped soon after.
  page.waitFor("return document.querySelector('#app .leaving') === null;");

  app.showDay(kRoute, kDay);
  page.waitFor(fmt::format("return {} === 1000;", kDayRowCount));
  page.execute("document.querySelector('#day-rows').scrollIntoView();");
  screenshotBothThemes(app, "long-day-");
  // Where the first block of later rows meets the table.
  page.execute("document.querySelectorAll('#day-rows tbody tr')[50].scrollIntoView();");
  screenshotBothThemes(app, "long-day-later-");
  // In the middle of the day, and at its end.
  scrollDayRowIntoView(page, "i === 500");
  screenshotBothThemes(app, "long-day-middle-");
  page.pressKeys({"\ue010"});  // End
  page.waitFor("return scrollY + innerHeight >= document.scrollingElement.scrollHeight - 1;");
  screenshotBothThemes(app, "long-day-end-");
}

// A long day, whole, with one more row at its end whose title holds markup
// and quotes.
constexpr const char* kMarkedTitle = "Fix <b>\"quoted\"</b> & 'marks' > all";

void showLongDayWithMarkedTitle(DayWindowApp& app) {
  app.showDay(kRoute, kDay);
  app.page().waitFor(fmt::format(
      "return {} === 1001 && document.querySelector('#app template') === null;", kDayRowCount));
}

DayWindowApp longDayWithMarkedTitle() {
  return DayWindowApp([](store::Database& db) {
    seedLongDay(db);
    seedEvent(db, SeedEvent{.source = "manual",
                            .type = "note",
                            .at = "23:50",
                            .title = kMarkedTitle,
                            .detail = "Wrote it up"});
  });
}

// Where each block of later rows starts on the page.
constexpr const char* kBlockTops =
    "return [...document.querySelectorAll('#day-rows .more-rows')]"
    "  .map((block) => Math.round(block.getBoundingClientRect().top + scrollY));";

TEST(DayWindowLongDay, RowsAwayFromTheViewHoldTheirTextAndAreWholeInTheFrameThatShowsThem) {
  DayWindowApp app = longDayWithMarkedTitle();
  WebDriverSession& page = app.page();
  showLongDayWithMarkedTitle(app);
  // The last block, away from the view, is light: its text alone, a line for
  // each row, its values as they were written; no control or link.
  EXPECT_EQ(
      page.execute(R"(
    const block = [...document.querySelectorAll('#day-rows .more-rows')].at(-1);
    const light = block.querySelector('.light-rows');
    const lines = light.textContent.split('\n');
    return [block.classList.contains('light'), block.querySelectorAll('*').length,
            light.childNodes.length, light.dataset.rows, lines.length, lines.at(-2), lines.at(-1)];
  )"),
      Json::array({true, 1, 1, "41", 41,
                   "22:39 github comment Row 999 of the long day approved \u00b7 grp/app "
                   "KOMB-40",
                   std::string("23:50 manual note \u270e ") + kMarkedTitle + " Wrote it up"}));
  // Every light block's lines, to hold against the rows once they are whole:
  // the text of each of its cells' parts, a space apart.
  constexpr const char* kLaterRowTexts = R"(
    return [...document.querySelectorAll('#day-rows .more-rows')].map((block) => {
      const light = block.querySelector(':scope > .light-rows');
      if (light) return light.textContent.split('\n');
      return [...block.querySelectorAll('tbody tr')].map((row) => {
        const texts = [];
        const walk = document.createTreeWalker(row, NodeFilter.SHOW_TEXT);
        while (walk.nextNode()) texts.push(walk.currentNode.data.trim());
        return texts.filter((text) => text !== '').join(' ');
      });
    });
  )";
  const Json lightTexts = page.execute(kLaterRowTexts);
  ASSERT_GT(page.execute("return document.querySelectorAll('#day-rows .more-rows.light').length;"),
            10);
  const Json tops = page.execute(kBlockTops);
  // Laid out while light (as select all lays out what it holds), a block takes
  // the room that its rows take when whole.
  EXPECT_EQ(page.execute(R"(
    const laidOut = document.createElement('style');
    laidOut.textContent = '#day-rows .more-rows { content-visibility: visible; }';
    document.head.append(laidOut);
    const tops = [...document.querySelectorAll('#day-rows .more-rows')]
      .map((block) => Math.round(block.getBoundingClientRect().top + scrollY));
    laidOut.remove();
    return tops;
  )"),
            tops);

  const int width = page.execute("return innerWidth;").get<int>();
  const int height = page.execute("return innerHeight;").get<int>();
  page.watchFramesShowing("#day-rows .more-rows.light");
  // The scroll bar dragged to the middle of the day, the page scrolled a
  // window at a time, and End.
  page.drag(width - 3, 5, width - 3, height / 2);
  EXPECT_GT(page.execute("return scrollY;").get<double>(), 5000);
  for (int i = 0; i < 6; ++i) {
    page.pressKeys({"\ue00f"});  // PageDown
    page.waitFrames(2);
  }
  page.pressKeys({"\ue010"});  // End
  // The window may glide there over a few frames.
  page.waitFor("return scrollY + innerHeight >= document.scrollingElement.scrollHeight - 1;",
               std::chrono::seconds(3));
  page.waitFrames(2);
  // Then back up through the blocks still light, the last one first.
  EXPECT_EQ(page.executeAsync(R"(
    const done = arguments[0];
    const next = () => {
      const light = [...document.querySelectorAll('#day-rows .more-rows.light')].at(-1);
      if (!light) return done(true);
      light.scrollIntoView();
      requestAnimationFrame(() => requestAnimationFrame(next));
    };
    setTimeout(() => done(false), 10000);
    next();
  )"),
            true);
  // No frame showed a light block, each block made whole kept its place, and
  // each row holds the text its line held.
  const Json frames = page.framesShowing();
  EXPECT_EQ(frames.at(0), 0);
  EXPECT_GT(frames.at(1).get<int>(), 20);
  EXPECT_EQ(page.execute(kBlockTops), tops);
  EXPECT_EQ(page.execute(kLaterRowTexts), lightTexts);
  page.execute("window.scrollTo(0, document.scrollingElement.scrollHeight);");
  page.waitFrames(2);
  // At the end, the rows are whole: the last one with its box and its title.
  EXPECT_EQ(page.execute(R"(
    const rows = document.querySelectorAll('#day-rows tbody tr');
    const last = rows[rows.length - 1];
    const box = last.getBoundingClientRect();
    return [scrollY + innerHeight >= document.scrollingElement.scrollHeight - 1,
            box.bottom <= innerHeight, last.cells.length, last.querySelector('input.hl') !== null,
            last.cells[4].firstElementChild.textContent];
  )"),
            Json::array({true, true, 6, true, kMarkedTitle}));
}

// The long day, once every row and line of it is in.
void showWholeLongDay(DayWindowApp& app) {
  app.showDay(kRoute, kDay);
  app.page().waitFor(fmt::format(
      "return {} === 1000 && document.querySelector('#app template') === null;", kDayRowCount));
}

TEST(DayWindowLongDay, TabGoesThroughTheRowsOfBlocksAwayFromTheView) {
  DayWindowApp app([](store::Database& db) { seedLongDay(db); });
  WebDriverSession& page = app.page();
  showWholeLongDay(app);
  // The keyboard on the first table's last row, the window left at the top.
  constexpr const char* kFocused = R"(
    const focused = document.activeElement;
    const row = focused.closest('tr');
    return [focused.tagName + '.' + focused.className, row.sectionRowIndex,
            row.closest('.more-rows') ? [...row.closest('#day-rows').children].indexOf(
                row.closest('.more-rows')) : 0];
  )";
  EXPECT_EQ(page.execute(R"(
    const last = [...document.querySelectorAll('#day-table tbody tr')].at(-1);
    [...last.querySelectorAll('input, a[href]')].at(-1).focus({preventScroll: true});
    return document.querySelectorAll('#day-rows .more-rows')[0].classList.contains('light');
  )"),
            true);
  page.pressKeys({"\ue004"});  // Tab
  EXPECT_EQ(page.execute(kFocused), Json::array({"INPUT.hl", 0, 1}));
  page.pressKeys({"\ue008", "\ue004"});  // Shift+Tab
  EXPECT_EQ(page.execute(kFocused), Json::array({"A.ticket-key", 59, 0}));

  // Backwards into a light block: from the first box of a whole block after one.
  page.execute("document.querySelectorAll('#day-rows .more-rows')[8].scrollIntoView();");
  page.waitFrames(2);
  page.execute("window.scrollTo(0, 0);");
  page.waitFrames(2);
  const int block = page.execute(R"(
    const blocks = [...document.querySelectorAll('#day-rows .more-rows')];
    const at = blocks.findIndex((b, i) => i > 1 && !b.classList.contains('light') &&
                                          blocks[i - 1].classList.contains('light'));
    blocks[at].querySelector('input.hl').focus({preventScroll: true});
    return at + 1;
  )")
                        .get<int>();
  ASSERT_GT(block, 2);
  page.pressKeys({"\ue008", "\ue004"});  // Shift+Tab
  EXPECT_EQ(page.execute(kFocused), Json::array({"A.ticket-key", 49, block - 1}));
  page.pressKeys({"\ue004"});
  EXPECT_EQ(page.execute(kFocused), Json::array({"INPUT.hl", 0, block}));

  // Round from the first control of the page to the last row of the day,
  // whose block is light until then.
  page.execute("window.scrollTo(0, 0); document.activeElement.blur();");
  page.waitFrames(2);
  ASSERT_EQ(page.execute("return [...document.querySelectorAll('#day-rows .more-rows')]"
                         "  .at(-1).classList.contains('light');"),
            true);
  page.pressKeys({"\ue004"});  // Tab: the first control
  ASSERT_EQ(page.execute("return document.activeElement.className;"), "brand");
  page.pressKeys({"\ue008", "\ue004"});  // Shift+Tab
  const Json last = page.execute(R"(
    const blocks = document.querySelectorAll('#day-rows .more-rows');
    return [blocks[blocks.length - 1].querySelectorAll('tr').length - 1, blocks.length];
  )");
  EXPECT_EQ(page.execute(kFocused), Json::array({"A.ticket-key", last.at(0), last.at(1)}));
}

TEST(DayWindowLongDay, WhatAFindFarDownSelectsStaysSelectedInItsRowOnceWhole) {
  DayWindowApp app([](store::Database& db) { seedLongDay(db); });
  WebDriverSession& page = app.page();
  showWholeLongDay(app);
  // Found in a light block, which the find brings into view.
  EXPECT_EQ(page.execute(R"(
    const light = [...document.querySelectorAll('#day-rows .light-rows')]
      .some((block) => block.textContent.includes('Row 987 of the long day'));
    getSelection().removeAllRanges();
    return [light, window.find('Row 987 of the long day')];
  )"),
            Json::array({true, true}));
  page.waitFrames(3);
  EXPECT_EQ(page.execute(R"(
    const selection = getSelection();
    const row = selection.anchorNode?.parentElement?.closest('#day-rows tr');
    const box = row?.getBoundingClientRect();
    return [selection.toString(), row?.cells[4].firstElementChild.textContent ?? 'no row',
            box !== undefined && box.top >= 0 && box.bottom <= innerHeight];
  )"),
            Json::array({"Row 987 of the long day", "Row 987 of the long day", true}));
}

TEST(DayWindowLongDay, ACopyOfTheWholeDayHoldsItsRowsCellByCell) {
  // On a display of its own: no other test copies over its text.
  const PrivateDisplay display;
  DayWindowApp app([](store::Database& db) { seedLongDay(db); }, {{"DISPLAY", display.name()}});
  WebDriverSession& page = app.page();
  showWholeLongDay(app);
  ASSERT_EQ(page.execute("return document.querySelector('#day-rows .more-rows.light') !== null;"),
            true);
  page.pressKeys({"\ue009", "a"});  // Ctrl+A
  page.pressKeys({"\ue009", "c"});  // Ctrl+C
  const std::optional<std::string> copied = readClipboardText(display.name());
  ASSERT_TRUE(copied.has_value());
  // A row far down the day, as the rows of the first screenful are copied.
  const auto lineOf = [&](const std::string& title) {
    const std::size_t at = copied->find(title);
    if (at == std::string::npos) return std::string("missing");
    const std::size_t start = copied->rfind('\n', at) + 1;
    return copied->substr(start, copied->find('\n', at) - start);
  };
  EXPECT_EQ(lineOf("Row 7 of the long day"),
            "\t06:07\tgitlab\tcomment\tRow 7 of the long dayapproved \u00b7 grp/app\t"
            "KOMB-1Export of the monthly report");
  EXPECT_EQ(lineOf("Row 987 of the long day"),
            "\t22:27\tgithub\tcomment\tRow 987 of the long dayapproved \u00b7 grp/app\tKOMB-40");
}

TEST(DayWindowLongDay, CtrlEndAndCtrlHomeGoToTheEndAndTheTopOfTheWholeDay) {
  DayWindowApp app([](store::Database& db) { seedLongDay(db); });
  WebDriverSession& page = app.page();
  showWholeLongDay(app);
  // From a row's box, as after a click on it.
  page.execute("document.querySelector('#day-rows input.hl').focus();");
  page.pressKeys({"\ue009", "\ue010"});  // Ctrl+End
  page.waitFor("return scrollY + innerHeight >= document.scrollingElement.scrollHeight - 1;",
               std::chrono::seconds(3));
  page.waitFrames(2);
  EXPECT_EQ(page.execute(R"(
    const rows = document.querySelectorAll('#day-rows tbody tr');
    const last = rows[rows.length - 1];
    return [last.getBoundingClientRect().bottom <= innerHeight, last.cells.length];
  )"),
            Json::array({true, 6}));
  page.pressKeys({"\ue009", "\ue011"});  // Ctrl+Home
  page.waitFor("return scrollY === 0;", std::chrono::seconds(3));
}

TEST(DayWindowLongDay, TheSameDayShownAgainKeepsTheReadersPlace) {
  DayWindowApp app([](store::Database& db) {
    seedLongDay(db);
    seedEvent(db, SeedEvent{.source = "manual",
                            .type = "note",
                            .at = "23:50",
                            .title = "Last note of the long day",
                            .detail = "Wrote it up"});
  });
  WebDriverSession& page = app.page();
  app.showDay(kRoute, kDay);
  page.waitFor(fmt::format("return {} === 1001;", kDayRowCount));
  // Far down the day, where the page is until its later rows are in.
  scrollDayRowIntoView(page, "i === 990", "{block: 'center'}");
  const Json before = page.execute("return window.scrollY;");
  ASSERT_GT(before.get<double>(), 10'000);

  // Renaming the entry shows the day again.
  page.click(page.findElement("#day-rows .edit-manual"));
  page.waitFor("return document.getElementById('manual-dialog').open;");
  page.execute("document.getElementById('title').value = '';");
  page.sendKeys(page.findElement("#title"), "Renamed last note");
  page.click(page.findElement("#manual-save"));
  page.waitFor(std::string(kDayRows) + R"(
    const rows = dayRows();
    return rows.length === 1001 && rows[1000].row?.cells[4].textContent.startsWith('Renamed last note')
        && document.querySelector('#app template') === null;
  )");
  // Once every row is back, after the frame that gives the place back.
  page.executeAsync(
      "const done = arguments[0]; "
      "requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(done)));");
  EXPECT_NEAR(page.execute("return window.scrollY;").get<double>(), before.get<double>(), 2);
  page.waitFor("return document.getElementById('app').style.minHeight === '';");

  // Another day starts at the top, and no frame shows this one moved there
  // first: each frame until it arrives shows this day where it was read.
  // Three times, halfway down the long day in between, as the frame that
  // would show it comes only at times.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    if (round > 0) {
      app.showDay(kRoute, kDay);
      page.waitFor(
          "return document.querySelector('#app template:not(.leaving template)') === null;");
      page.executeAsync(R"(
        const done = arguments[0];
        scrollTo(0, (document.scrollingElement.scrollHeight - innerHeight) / 2);
        requestAnimationFrame(() => requestAnimationFrame(done));
      )");
    }
    const Json change = page.executeAsync(R"(
      const done = arguments[0];
      const read = scrollY;
      const frames = [];
      const watch = () => {
        const date = document.querySelector('#app h1').dataset.date;
        frames.push([date, scrollY]);
        if (date === '2025-10-02' || frames.length > 300) done([read, frames]);
        else requestAnimationFrame(watch);
      };
      requestAnimationFrame(watch);
      location.hash = '#/?date=2025-10-02';
    )");
    const double read = change.at(0).get<double>();
    const Json& frames = change.at(1);
    ASSERT_GT(read, 10'000);
    ASSERT_EQ(frames.back().at(0), "2025-10-02");
    EXPECT_EQ(frames.back().at(1), 0);
    for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
      EXPECT_NEAR(frames[i].at(1).get<double>(), read, 2) << "frame " << i;
    }
  }
}

// Whether something of the page in the window still waits to go in.
constexpr const char* kArriving =
    "return document.querySelector('#app template:not(.leaving template)') !== null;";

TEST(DayWindowLongDay, EndWhileTheRowsArriveLandsAtTheEndOfTheWholeDay) {
  // Long enough that its rows take a few frames to arrive, light as most are.
  constexpr int kRows = 20000;
  DayWindowApp app([](store::Database& db) { seedLongDay(db, kRows); });
  WebDriverSession& page = app.page();
  const int width = page.execute("return innerWidth;").get<int>();
  const int height = page.execute("return innerHeight;").get<int>();
  const std::vector<std::pair<std::string, std::function<void()>>> presses = {
      {"End", [&] { page.sendKeys(page.findElement("body"), "\ue010"); }},
      {"Ctrl+End", [&] { page.sendKeys(page.findElement("body"), "\ue009\ue010"); }},
      {"the scroll bar dragged to the bottom",
       [&] { page.drag(width - 3, 5, width - 3, height - 1); }},
  };
  for (const auto& [name, press] : presses) {
    SCOPED_TRACE(name);
    // The press must come while the rows arrive: on a busy machine it may
    // come too late, and the day is shown again. So too when a drag there
    // did not move the window at all (seen under load).
    bool pressedWhileArriving = false;
    for (int attempt = 0; attempt < 5 && !pressedWhileArriving; ++attempt) {
      app.showDay("#/?date=2025-10-02", "2025-10-02");
      page.executeAsync(std::string(R"(
        const done = arguments[0];
        window.__arriving = null;
        window.__dragMoved = null;
        const arriving = () => { )") +
                        kArriving + R"( };
        for (const name of ['keydown', 'mousedown']) {
          addEventListener(name, () => { window.__arriving ??= arriving(); }, true);
        }
        addEventListener('mouseup', () => { window.__dragMoved ??= scrollY > 0; }, true);
        const observer = new MutationObserver(() => {
          if (!document.querySelector('#app h1[data-date="2025-10-03"]')) return;
          observer.disconnect();
          done();
        });
        observer.observe(document.getElementById('app'), {childList: true, subtree: true});
        location.hash = '#/?date=2025-10-03';
      )");
      press();
      pressedWhileArriving =
          page.execute("return window.__arriving && window.__dragMoved !== false;") == true;
    }
    ASSERT_TRUE(pressedWhileArriving);
    page.waitFor(
        fmt::format("return {} === {} && !(() => {{ {} }})();", kDayRowCount, kRows, kArriving));
    page.executeAsync(R"(
      const done = arguments[0];
      let frames = 6;
      const next = () => (frames-- > 0 ? requestAnimationFrame(next) : done());
      next();
    )");
    // The last row of the day is in sight, whole, at the bottom of the window.
    EXPECT_EQ(page.execute(R"(
      const rows = document.querySelectorAll('#day-rows tbody tr');
      const last = rows[rows.length - 1];
      const box = last.getBoundingClientRect();
      const page = document.scrollingElement;
      return [scrollY + innerHeight >= page.scrollHeight - 1,
              box.top >= 0 && box.bottom <= innerHeight, last.querySelector('input.hl') !== null];
    )"),
              Json::array({true, true, true}));
  }
}

TEST(DayWindowLongDay, WhatWaitsInTheOldPageBeingDroppedDoesNotHoldUpTheNewOne) {
  DayWindowApp app([](store::Database& db) { seedLongDay(db); });
  WebDriverSession& page = app.page();
  app.showDay(kRoute, kDay);
  page.waitFor(fmt::format("return {} === 1000;", kDayRowCount));
  // A block of a page left before its lines went in, as a quick change of
  // day leaves one for a few frames; here it stays.
  page.execute(R"(
    const block = document.createElement('div');
    block.className = 'standup leaving';
    block.innerHTML = '<ul><li>Left</li><template class="later-lines"><li>More</li></template></ul>';
    document.getElementById('app').append(block);
  )");
  page.sendKeys(page.findElement("body"), "\ue010");  // End
  page.waitFor("return scrollY + innerHeight >= document.scrollingElement.scrollHeight - 1;",
               std::chrono::seconds(3));
}

TEST(DayWindowLongDay, ASearchHitOpensItsDayWithItsRowInSightAndTheKeyboardOnIt) {
  DayWindowApp app([](store::Database& db) { seedLongDay(db); });
  WebDriverSession& page = app.page();
  app.showDay("#/?date=2025-10-02", "2025-10-02");
  page.sendKeys(page.findElement("#search"), "Row 987 of");
  page.waitFor("return document.querySelectorAll('#search-results .hit').length === 1;");
  page.sendKeys(page.findElement("#search"), "\ue015");  // ArrowDown: onto the hit
  page.waitFor("return document.activeElement.id === 'hit-0';");
  page.sendKeys(page.findElement("#hit-0"), "\ue007");  // Enter
  // Far down the day: once its row is in, it is in the middle of the window.
  const Json shown = page.waitFor(R"(
    if (!document.querySelector('#app h1[data-date="2025-10-03"]')) return null;
    const row = [...document.querySelectorAll('#day-rows tbody tr')]
        .find((tr) => tr.cells[4]?.textContent.startsWith('Row 987 of the long day'));
    if (!row) return null;
    const box = row.getBoundingClientRect();
    if (box.top < 0 || box.bottom > innerHeight) return null;
    return [row.classList.contains('found'), document.activeElement === row.querySelector('input.hl'),
            scrollY > 10000];
  )",
                                  std::chrono::seconds(5));
  EXPECT_EQ(shown, Json::array({true, true, true}));
}

}  // namespace
}  // namespace vetrolog::test
