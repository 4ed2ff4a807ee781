// Right-to-left titles and details beside Latin keys, times and counts, in
// the real program and window through WebDriver: every title and every
// detail piece keeps its writing direction to itself, so the pieces stay
// where they are on screen.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "core/json.h"
#include "support/day_fixture.h"
#include "support/day_window_app.h"

namespace vetrolog::test {
namespace {

using core::Json;

constexpr const char* kDay = "2025-10-06";

// Arabic "interface update", "review", "fix the export"; Hebrew "team
// meeting 2", "room 4", "team".
const std::string kArabicTitle =
    "!12 KOMB-7 \u062a\u062d\u062f\u064a\u062b \u0627\u0644\u0648\u0627\u062c\u0647\u0629";
const std::string kArabicReview = "\u0645\u0631\u0627\u062c\u0639\u0629";
const std::string kArabicSummary =
    "\u0625\u0635\u0644\u0627\u062d \u0627\u0644\u062a\u0635\u062f\u064a\u0631";
const std::string kHebrewMeeting = "\u05d9\u05e9\u05d9\u05d1\u05ea \u05e6\u05d5\u05d5\u05ea 2";
const std::string kHebrewRoom = "\u05d7\u05d3\u05e8 4";
const std::string kHebrewTeam = "\u05e6\u05d5\u05d5\u05ea";
const std::string kHebrewReminder = "\u05ea\u05d6\u05db\u05d5\u05e8\u05ea";

void seedMixedDay(store::Database& db) {
  seedEvent(db, {.source = "gitlab",
                 .type = "mr_opened",
                 .at = "2025-10-06 09:05:00",
                 .title = kArabicTitle,
                 .project = "grp/app",
                 .ref = "KOMB-7",
                 .url = "https://gitlab.example/grp/app/-/merge_requests/12"});
  seedEvent(db, {.source = "teams",
                 .type = "meeting",
                 .at = "2025-10-06 10:00:00",
                 .end = "2025-10-06 11:30:00",
                 .title = kHebrewMeeting,
                 .project = kHebrewTeam,
                 .detail = kHebrewRoom + " \u00b7 2 " + kHebrewTeam});
  seedEvent(db, {.source = "jira",
                 .type = "comment",
                 .at = "2025-10-06 12:00:00",
                 .title = kArabicReview,
                 .project = "KOMB",
                 .ref = "KOMB-7",
                 .detail = "42 files"});
  seedEvent(db, {.source = "manual",
                 .type = "note",
                 .at = "2025-10-06 13:00:00",
                 .title = kHebrewReminder,
                 .detail = "42 files"});
  db.execute("INSERT INTO tickets (key, summary, fetched_at) VALUES ('KOMB-7', ?, ?)",
             {kArabicSummary, "2025-10-06 20:00:00"});
}

// For each description cell matched by `cells`: the title and detail
// pieces, whether each sits in an element of its own that isolates its
// direction, and whether their boxes follow one another left to right, as
// they do in the left-to-right page; the ticket key and summary likewise.
constexpr const char* kPieces = R"(
  const isolated = (e) => e !== null && getComputedStyle(e).unicodeBidi === 'isolate';
  const inOrder = (elements) => {
    const boxes = elements.map((e) => e.getBoundingClientRect());
    return boxes.every((box, i) => box.width > 0 && (i === 0 || boxes[i - 1].right <= box.left + 0.5));
  };
  return [...document.querySelectorAll(arguments[0])].map((desc) => {
    const title = desc.firstElementChild;
    const sub = desc.querySelector('.sub');
    const pieces = sub ? [...sub.children] : [];
    const ticket = desc.parentElement.querySelector('td.ticket');
    const key = ticket && ticket.querySelector('.ticket-key');
    const summary = ticket && ticket.querySelector('.summary-text');
    return {
      title: title && title.textContent === desc.firstChild.textContent ? title.textContent : null,
      pieces: pieces.map((p) => p.textContent),
      separators: sub ? sub.textContent === pieces.map((p) => p.textContent).join(' \u00b7 ') : true,
      isolated: isolated(title) && pieces.every(isolated) && (!summary || isolated(summary)),
      inOrder: inOrder([title, ...pieces]) && (!summary || inOrder([key, summary])),
    };
  });
)";

Json row(const std::string& title, const std::vector<std::string>& pieces) {
  return Json{{"title", title},
              {"pieces", pieces},
              {"separators", true},
              {"isolated", true},
              {"inOrder", true}};
}

struct DirectionWindowTest : ::testing::Test {
  DayWindowApp app{seedMixedDay};
  WebDriverSession& page = app.page();

  void SetUp() override {
    page.setWindowRect(1400, 800);
    app.showDay(std::string("#/?date=") + kDay, kDay);
  }
};

TEST_F(DirectionWindowTest, TitlesAndDetailPiecesKeepTheirPlacesOnTheDayAndTicketPages) {
  const Json dayRows = Json::array(
      {row(kArabicTitle, {"grp/app"}),
       row(kHebrewMeeting, {"\u2192 11:30", kHebrewRoom + " \u00b7 2 " + kHebrewTeam, kHebrewTeam}),
       row(kArabicReview, {"42 files", "KOMB"}), row(kHebrewReminder, {"42 files"})});
  EXPECT_EQ(page.execute(kPieces, Json::array({"#day-table td.desc"})), dayRows);

  // The ticket's own history draws the same rows the same way.
  page.execute("window.location.hash = '#/?ticket=KOMB-7';");
  page.waitFor("return document.querySelector('#app h1[data-ticket=\"KOMB-7\"]') !== null;");
  EXPECT_EQ(page.execute(kPieces, Json::array({".ticket-view td.desc"})),
            Json::array({dayRows[0], dayRows[2]}));
  EXPECT_EQ(page.execute("const s = document.querySelector('h1 .summary-text');"
                         "return [s.textContent, getComputedStyle(s).unicodeBidi];"),
            Json::array({kArabicSummary, "isolate"}));
}

TEST_F(DirectionWindowTest, SearchHitsAndTheStandUpIsolateTheirTexts) {
  page.sendKeys(page.findElement("#search"), kArabicReview);
  page.waitFor(
      "const r = document.getElementById('search-results');"
      "return !r.hidden && r.querySelector('.search-count') !== null;");
  // Day and time, source, title: in that order on screen.
  EXPECT_EQ(page.execute(R"(
    return [...document.querySelectorAll('#search-results .hit')].map((hit) => {
      const parts = ['.when', '.tool', '.title'].map((s) => hit.querySelector(s));
      const boxes = parts.map((p) => p.getBoundingClientRect());
      return [parts[2].textContent, getComputedStyle(parts[2]).unicodeBidi,
              boxes[0].right <= boxes[1].left && boxes[1].right <= boxes[2].left];
    });)"),
            Json::array({Json::array({kArabicReview, "isolate", true})}));
  EXPECT_EQ(page.execute("const q = document.querySelector('.search-count bdi');"
                         "return [q.textContent, getComputedStyle(q).unicodeBidi];"),
            Json::array({kArabicReview, "isolate"}));
  // The field itself runs right to left while it holds right-to-left text.
  EXPECT_EQ(page.execute("return getComputedStyle(document.getElementById('search')).direction;"),
            "rtl");

  // In the stand-up each quoted title and detail stands on its own: the
  // note's count stays after its Hebrew title instead of being drawn before
  // it, and the meeting and the ticket's summary are isolated too.
  EXPECT_EQ(page.execute(R"(
    const quoted = [...document.querySelectorAll('#standup li > bdi, #standup .meetings > bdi')];
    const note = quoted.findIndex((b) => b.textContent === arguments[0]);
    const title = quoted[note];
    const detail = quoted[note + 1];
    return [detail.textContent, title.nextSibling.textContent,
            title.getBoundingClientRect().right <= detail.getBoundingClientRect().left + 0.5,
            quoted.map((b) => b.textContent).includes(arguments[1]),
            quoted.map((b) => b.textContent).includes(arguments[2]),
            quoted.every((e) => getComputedStyle(e).unicodeBidi === 'isolate')];)",
                         Json::array({kHebrewReminder, kHebrewMeeting, kArabicSummary})),
            Json::array({"42 files", ": ", true, true, true, true}));
}

}  // namespace
}  // namespace vetrolog::test
