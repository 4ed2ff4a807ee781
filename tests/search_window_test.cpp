// Search across all days and the ticket view, in the real program and
// window, driven from the keyboard and the mouse through WebDriver.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "core/json.h"
#include "support/day_fixture.h"
#include "support/day_window_app.h"

namespace vetrolog::test {
namespace {

using core::Json;
using ::testing::HasSubstr;

void seedOtherDays(store::Database& db) {
  seedFixtureDay(db);
  const auto insert = [&db](const std::string& id, const std::string& at, const std::string& title,
                            const char* ref) {
    db.execute(
        "INSERT INTO events (source, external_id, type, occurred_at, title, ref) VALUES "
        "('github', ?, 'commit', ?, ?, ?)",
        {id, at, title, ref ? store::Value(std::string(ref)) : store::kNull});
  };
  insert("s1", "2025-09-15 08:30:00", "Export the report as CSV", "KOMB-12");
  insert("s2", "2025-08-01 12:00:00", "<img src=x onerror=\"window.__pwned=1\"> export hack",
         nullptr);
}

struct SearchWindowTest : ::testing::Test {
  DayWindowApp app{seedOtherDays};
  WebDriverSession& page = app.page();

  void SetUp() override { app.showDay("#/?date=2025-10-03", "2025-10-03"); }

  void searchFor(const std::string& text) {
    page.sendKeys(page.findElement("#search"), text);
    page.waitFor(
        "const r = document.getElementById('search-results');"
        "return !r.hidden && r.querySelector('.search-count') !== null;");
  }
};

TEST_F(SearchWindowTest, SlashFocusesTheFieldAndHitsOfAllDaysOpenTheirDay) {
  page.sendKeys(page.findElement("body"), "/");
  page.waitFor("return document.activeElement && document.activeElement.id === 'search';");
  searchFor("export");

  const Json hits = page.execute(
      "return [...document.querySelectorAll('#search-results .hit')].map((a) => "
      "[a.getAttribute('href'), a.querySelector('.title').textContent, "
      "[...a.querySelectorAll('mark')].map((m) => m.textContent)]);");
  ASSERT_GE(hits.size(), 4U) << hits.dump();
  // Newest first: the fixture day's rows, then September, then August.
  EXPECT_EQ(hits[0][0], "#/?date=2025-10-03");
  EXPECT_EQ(hits[hits.size() - 2][1], "Export the report as CSV");
  EXPECT_EQ(hits[hits.size() - 2][2], Json::array({"Export"}));
  // Hostile text is shown as text: no element made of it, no script run.
  EXPECT_EQ(hits.back()[1], "<img src=x onerror=\"window.__pwned=1\"> export hack");
  EXPECT_EQ(page.execute("return [document.querySelectorAll('#search-results img').length, "
                         "window.__pwned === undefined];"),
            Json::array({0, true}));

  page.click(page.findElements("#search-results .hit")[hits.size() - 2]);
  page.waitFor("return document.querySelector('#app h1[data-date=\"2025-09-15\"]') !== null;");
}

TEST_F(SearchWindowTest, SignsAloneSayWhyNothingIsSearched) {
  searchFor("* \"");
  EXPECT_EQ(page.text(page.findElement("#search-results")),
            "Type a word or a number: signs alone are not searched.");
  // "* \"zzq": a word again.
  page.sendKeys(page.findElement("#search"), "zzq");
  page.waitFor(
      "return document.getElementById('search-results').textContent.includes('No event holds');");
}

TEST_F(SearchWindowTest, CtrlFFocusesTheFieldAndATicketKeyOpensItsWholeHistory) {
  page.sendKeys(page.findElement("body"), "\ue009f\ue000");  // Ctrl+F
  page.waitFor("return document.activeElement && document.activeElement.id === 'search';");
  searchFor("nothing-like-this");
  EXPECT_THAT(page.text(page.findElement("#search-results")), HasSubstr("No event holds"));

  page.click(page.findElement("#day-table .ticket-key"));
  page.waitFor("return document.querySelector('#app h1[data-ticket=\"KOMB-12\"]') !== null;");
  EXPECT_EQ(page.text(page.findElement("#app h1")), "KOMB-12 Add export");
  EXPECT_EQ(page.execute("return [...document.querySelectorAll('.ticket-day h2')]"
                         ".map((h) => h.textContent);"),
            Json::array({"Friday, 3 October 2025", "Monday, 15 September 2025"}));
  // The description takes the room the narrow columns leave, as on the day page.
  EXPECT_EQ(page.execute("const table = document.querySelector('.ticket-day table');"
                         "const desc = table.querySelector('tbody td.desc');"
                         "return desc.getBoundingClientRect().width > "
                         "table.getBoundingClientRect().width / 2;"),
            true);
  // The search works from the ticket view too.
  page.sendKeys(page.findElement("body"), "/");
  page.waitFor("return document.activeElement && document.activeElement.id === 'search';");
  searchFor("csv");
  page.click(page.findElement("#search-results .hit"));
  page.waitFor("return document.querySelector('#app h1[data-date=\"2025-09-15\"]') !== null;");
}

TEST_F(SearchWindowTest, TheArrowKeysMoveFromTheFieldThroughTheHitsAndEnterOpensOne) {
  constexpr const char* kDown = "\ue015";
  constexpr const char* kUp = "\ue013";
  const auto press = [&](const std::string& on, const char* key, const std::string& lands) {
    page.sendKeys(page.findElement("#" + on), key);
    page.waitFor("return document.activeElement && document.activeElement.id === " +
                 Json(lands).dump() + ";");
  };
  searchFor("export");
  ASSERT_GE(page.findElements("#search-results .hit").size(), 3U);
  press("search", kDown, "hit-0");
  press("hit-0", kDown, "hit-1");
  press("hit-1", kUp, "hit-0");
  press("hit-0", kUp, "search");
  // Up in the field stays there; Down past the last hit stays on it.
  press("search", kUp, "search");
  const std::string last =
      "hit-" + std::to_string(page.findElements("#search-results .hit").size() - 1);
  page.execute("document.getElementById(arguments[0]).focus();", Json::array({last}));
  press(last, kDown, last);

  press("search", kDown, "hit-0");
  press("hit-0", kDown, "hit-1");
  const std::string day =
      page.execute("return document.getElementById('hit-1').getAttribute('href').split('=')[1];");
  page.sendKeys(page.findElement("#hit-1"), "\ue007");
  page.waitFor("return document.querySelector(" +
               Json("#app h1[data-date=\"" + day + "\"]").dump() + ") !== null;");
}

}  // namespace
}  // namespace vetrolog::test
