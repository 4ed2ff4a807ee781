// The stand-up block of the day page: where it shows, its markup, Collapse
// and Copy, driven through the page's events.

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/time.h"
#include "support/day_fixture.h"
#include "ui/day_page.h"
#include "ui/day_page_model.h"
#include "ui/standup_markup.h"

namespace vetrolog::ui {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

struct StandupBlockTest : ::testing::Test {
  test::DayContext app;
  DayPage page{app.context};

  // Monday 6 October 2025, noon UTC; the fixture day, Friday 3 October, is
  // the stand-up day.
  void SetUp() override {
    const auto now = core::fromStoredTime("2025-10-06 12:00:00").toSystemTime();
    core::setClock([now] { return now; });
  }
  void TearDown() override { core::setClock({}); }

  std::string render(std::optional<std::string> date = {}) {
    std::optional<PageLoad> loaded;
    page.load({date, {}, false}, [&](PageLoad result) { loaded = std::move(result); });
    EXPECT_TRUE(loaded);
    if (loaded->error) std::rethrow_exception(loaded->error);
    loaded->render(app.view, "app");
    return app.view.html("app").value_or("");
  }

  void addOpenWork() {
    app.db.execute(
        "INSERT INTO work_items (source, kind, key, ref, title, status, url, since, details, "
        "fetched_at) VALUES "
        "('jira', 'ticket', 'KOMB-12', 'KOMB-12', 'Add export', 'In Progress', NULL, NULL, "
        "'{\"category\":\"indeterminate\"}', '2025-10-06 09:30:00'), "
        "('gitlab', 'mr', 'grp/app!45', 'KOMB-12', '!45 KOMB-12 Add export', NULL, NULL, "
        "'2025-10-06 09:00:00', '{\"approvals\":1}', '2025-10-06 09:05:00')");
  }

  bool click(const std::string& action) { return page.handle(ActionEvent{action, {}, action}); }
};

TEST_F(StandupBlockTest, ThePlanShowsOnTheStandUpDayAndLaterOnly) {
  test::seedFixtureDay(app.db);
  addOpenWork();
  app.context.settings.set("timezone", "Europe/Paris");
  app.context.settings.set("jira.url", "https://jira.example/ ");
  for (const std::optional<std::string>& day :
       {std::optional<std::string>(), std::optional<std::string>("2025-10-06"),
        std::optional<std::string>("2025-10-05")}) {
    const std::string markup = render(day);
    EXPECT_THAT(markup, HasSubstr("open work as of 6 Oct 11:05")) << day.value_or("#/");
    EXPECT_THAT(markup,
                HasSubstr("<h3>To do</h3><ul class=\"todo\"><li><a "
                          "href=\"https://jira.example/browse/KOMB-12\">KOMB-12</a> <bdi>Add "
                          "export</bdi>: In Progress, MR !45 approved</li></ul>"
                          "<h3>Blockers</h3><p class=\"muted\">None</p>"))
        << day.value_or("#/");
  }
  // The day before the stand-up day shows no plan, and with nothing done no block at all.
  const std::string before = render("2025-10-02");
  EXPECT_THAT(before, Not(HasSubstr("id=\"standup\"")));
  EXPECT_THAT(before, Not(HasSubstr("To do")));
  EXPECT_THAT(before, Not(HasSubstr("Blockers")));
  ASSERT_TRUE(page.shown());
  EXPECT_EQ(page.shown()->summaryText, "");
}

TEST_F(StandupBlockTest, TheBlockSitsBetweenTheMonthStripAndTheTable) {
  test::seedFixtureDay(app.db);
  const std::string markup = render();
  const std::size_t month = markup.find("class=\"month\"");
  const std::size_t block = markup.find(
      "<section class=\"summary\" id=\"standup\" aria-label=\"Stand-up\"><div "
      "class=\"summary-head\"><h2>Stand-up</h2><button type=\"button\" id=\"toggle-summary\" "
      "data-action=\"toggle-summary\" aria-controls=\"summary-body\" "
      "aria-expanded=\"true\">Collapse</button><button type=\"button\" id=\"copy-summary\" "
      "data-action=\"copy-summary\">Copy</button></div>");
  const std::size_t table = markup.find("id=\"day-table\"");
  ASSERT_NE(block, std::string::npos) << markup;
  EXPECT_LT(month, block);
  EXPECT_LT(block, table);
  // Without open work there is no plan and no time of it.
  EXPECT_THAT(markup, Not(HasSubstr("open work as of")));
  EXPECT_THAT(markup, Not(HasSubstr("Blockers")));
  EXPECT_THAT(markup,
              HasSubstr("<h3>Friday 3 October</h3><ul class=\"digest\"><li><strong dir=\"auto\">"));
  EXPECT_THAT(
      markup,
      HasSubstr(
          "<li><strong>Meetings</strong>: <span class=\"meetings\"><bdi>Sprint review</bdi> (1h)"
          "</span></li>"));
}

// The block's markup with each template of later lines unpacked where it
// stands, as the page does after its first paint.
std::string unpackedLines(const std::string& block) {
  constexpr std::string_view open = "<template class=\"later-lines\">";
  constexpr std::string_view close = "</template>";
  std::string unpacked;
  std::size_t at = 0;
  for (std::size_t start; (start = block.find(open, at)) != std::string::npos;) {
    const std::size_t end = block.find(close, start);
    const std::string inside = block.substr(start + open.size(), end - start - open.size());
    EXPECT_THAT(inside, Not(HasSubstr("<template"))) << "one template inside another";
    unpacked += block.substr(at, start - at) + inside;
    at = end + close.size();
  }
  return unpacked + block.substr(at);
}

// A block of many screens: the page's first frame gets about a screenful of
// lines; the rest waits in templates, cut inside the list of notes or inside
// the meetings.
TEST_F(StandupBlockTest, ALongBlockKeepsItsLinesAfterTheFirstScreenfulForLater) {
  addOpenWork();
  for (const int notes : {100, 40}) {
    app.db.execute("DELETE FROM events");
    app.db.transaction([&] {
      for (int i = 0; i < notes; ++i) {
        test::seedEvent(app.db, {.source = "manual",
                                 .type = "note",
                                 .at = fmt::format("{:02}:{:02}", 6 + i / 60, i % 60),
                                 .title = fmt::format("Note {} of the long day", i)});
      }
      for (int i = 0; i < 30; ++i) {
        const int minute = 12 * 60 + 10 * i;
        test::seedEvent(app.db, {.source = "teams",
                                 .type = "meeting",
                                 .at = fmt::format("{:02}:{:02}", minute / 60, minute % 60),
                                 .end = fmt::format("{:02}:{:02}", minute / 60, minute % 60 + 5),
                                 .title = fmt::format("Meeting {}", i)});
      }
    });
    const std::string markup = render();
    const std::size_t start = markup.find("<section class=\"summary\"");
    const std::string block = markup.substr(start, markup.find("</section>") - start);

    const std::size_t later = block.find("<template class=\"later-lines\">");
    ASSERT_NE(later, std::string::npos) << notes;
    const std::string first = block.substr(0, later);
    std::size_t lines = 0;
    for (std::size_t at = first.find("<li>"); at != std::string::npos;
         at = first.find("<li>", at + 1)) {
      ++lines;
    }
    EXPECT_GE(lines, 20u) << notes;
    EXPECT_LE(lines, 60u) << notes;

    const std::string unpacked = unpackedLines(block);
    std::size_t last = 0;
    for (int i = 0; i < notes; ++i) {
      const std::size_t note =
          unpacked.find(fmt::format("<li><bdi>Note {} of the long day</bdi></li>", i));
      ASSERT_NE(note, std::string::npos) << notes << ": note " << i;
      EXPECT_GT(note, last) << notes << ": note " << i;
      last = note;
    }
    std::vector<std::string> meetings;
    for (int i = 0; i < 30; ++i) {
      meetings.push_back(fmt::format("<bdi>Meeting {}</bdi> (5 min)", i));
    }
    EXPECT_THAT(unpacked,
                HasSubstr(fmt::format("</ul></li><li><strong>Meetings</strong>: <span "
                                      "class=\"meetings\">{}</span></li></ul><h3>To do</h3>",
                                      fmt::join(meetings, ", "))))
        << notes;
    EXPECT_THAT(unpacked, HasSubstr("MR !45 approved</li></ul><h3>Blockers</h3><p "
                                    "class=\"muted\">None</p></div>"))
        << notes;
    // The block fills the first frame: the table below it is out of sight,
    // and its first rows wait too.
    EXPECT_THAT(markup, HasSubstr("</thead><tbody><template class=\"later-lines\"><tr "));
  }
  // A short block leaves the rest of the first frame to the rows; the others
  // of the first screenful wait.
  app.db.execute("DELETE FROM events WHERE source = 'manual' AND title NOT LIKE 'Note _ of %'");
  app.db.execute("DELETE FROM events WHERE source = 'teams'");
  for (int i = 0; i < 100; ++i) {
    test::seedEvent(app.db, {.source = "gitlab",
                             .type = "comment",
                             .at = fmt::format("{:02}:{:02}", 12 + i / 60, i % 60),
                             .title = "#9 Update docs",
                             .project = "org/web"});
  }
  std::string markup = render();
  const std::size_t body = markup.find("<tbody>");
  const std::size_t waiting = markup.find("<template class=\"later-lines\">", body);
  ASSERT_NE(waiting, std::string::npos);
  std::size_t rows = 0;
  for (std::size_t at = markup.find("<tr ", body); at < waiting; at = markup.find("<tr ", at + 1)) {
    ++rows;
  }
  EXPECT_GE(rows, 30u);
  EXPECT_LT(rows, 60u);
  // Collapsed, the block leaves room for a screenful of rows, all at once.
  app.context.storage[kSummaryCollapsedKey] = "1";
  markup = render();
  EXPECT_THAT(markup, HasSubstr("</thead><tbody><tr "));
  EXPECT_THAT(markup.substr(markup.find("<tbody>")), Not(HasSubstr("later-lines")));
}

TEST_F(StandupBlockTest, HostileTextIsShownAndCopiedLiterally) {
  test::seedEvent(app.db, {.source = "gitlab",
                           .type = "mr_opened",
                           .at = "10:00",
                           .title = "!45 KOMB-12 Add <b>export</b>",
                           .project = "grp/app",
                           .ref = "KOMB-12"});
  app.db.execute(
      "INSERT INTO tickets (key, summary, fetched_at) VALUES ('KOMB-12', "
      "'<img src=x onerror=alert(1)> & co', '2025-10-03 20:00:00')");
  app.db.execute(
      "INSERT INTO work_items (source, kind, key, ref, title, status, url, since, details, "
      "fetched_at) VALUES "
      "('gitlab', 'review', 'grp/web!51', NULL, '!51 <script>alert(2)</script>', NULL, NULL, "
      "NULL, '{\"author\":\"<i>Mallory</i>\"}', '2025-10-06 09:00:00'), "
      "('jira', 'ticket', 'KOMB-66', 'KOMB-66', '\"quoted\" <u>ticket</u>', 'Blocked <now>', NULL, "
      "NULL, '{\"category\":\"new\"}', '2025-10-06 09:00:00')");
  const std::string markup = render();
  EXPECT_THAT(markup,
              HasSubstr("KOMB-12 <bdi>&lt;img src=x onerror=alert(1)&gt; &amp; co</bdi>: MR !45 "
                        "opened"));
  EXPECT_THAT(markup,
              HasSubstr("MR !51 <bdi>&lt;script&gt;alert(2)&lt;/script&gt;</bdi>: review requested "
                        "by &lt;i&gt;Mallory&lt;/i&gt;"));
  EXPECT_THAT(markup,
              HasSubstr("KOMB-66 <bdi>&quot;quoted&quot; &lt;u&gt;ticket&lt;/u&gt;</bdi>: Blocked "
                        "&lt;now&gt;"));
  EXPECT_THAT(markup, Not(HasSubstr("<script>")));
  EXPECT_THAT(markup, Not(HasSubstr("<i>Mallory")));

  ASSERT_TRUE(click("copy-summary"));
  ASSERT_EQ(app.copied.size(), 1u);
  EXPECT_THAT(app.copied[0],
              HasSubstr("- KOMB-12 <img src=x onerror=alert(1)> & co: MR !45 opened"));
  EXPECT_THAT(app.copied[0],
              HasSubstr("- MR !51 <script>alert(2)</script>: review requested by <i>Mallory</i>"));
  EXPECT_THAT(app.copied[0],
              HasSubstr("Blockers:\n- KOMB-66 \"quoted\" <u>ticket</u>: Blocked <now>"));
}

TEST_F(StandupBlockTest, CollapseFollowsAndUpdatesTheStoredState) {
  test::seedFixtureDay(app.db);
  app.context.storage[kSummaryCollapsedKey] = "1";
  std::string markup = render();
  EXPECT_THAT(markup, HasSubstr("<section class=\"summary collapsed\" id=\"standup\""));
  EXPECT_THAT(markup, HasSubstr("aria-expanded=\"false\">Expand</button>"));

  app.view.clear();
  ASSERT_TRUE(click("toggle-summary"));
  EXPECT_EQ(app.view.commands(),
            (std::vector<core::Json>{
                {{"type", "class"}, {"id", "standup"}, {"name", "collapsed"}, {"on", false}},
                {{"type", "html"}, {"id", "toggle-summary"}, {"html", "Collapse"}},
                {{"type", "attr"},
                 {"id", "toggle-summary"},
                 {"name", "aria-expanded"},
                 {"value", "true"}},
                {{"type", "storage"}, {"key", "summaryCollapsed"}, {"value", "0"}},
            }));
  // The next render (and the next start, which reads the page's storage) keeps it.
  markup = render();
  EXPECT_THAT(markup, HasSubstr("<section class=\"summary\" id=\"standup\""));
  ASSERT_TRUE(click("toggle-summary"));
  EXPECT_EQ(app.view.ofType("storage").back()["value"], "1");
  EXPECT_THAT(render(), HasSubstr("<section class=\"summary collapsed\""));
  // Anything but "1" is expanded.
  app.context.storage[kSummaryCollapsedKey] = "yes";
  EXPECT_THAT(render(), HasSubstr("aria-expanded=\"true\">Collapse</button>"));
}

TEST_F(StandupBlockTest, CopyUsesTheDesktopClipboardAndTellsForOneAndAHalfSeconds) {
  test::seedFixtureDay(app.db);
  addOpenWork();
  render();
  const std::string text = page.shown()->summaryText;
  EXPECT_THAT(text, HasSubstr("\n\nTo do:\n- KOMB-12 Add export: In Progress, MR !45 approved"));
  app.view.clear();
  ASSERT_TRUE(click("copy-summary"));
  EXPECT_EQ(app.copied, std::vector<std::string>{text});
  EXPECT_TRUE(app.view.ofType("clipboard").empty());
  EXPECT_EQ(app.view.htmlHistory("copy-summary"), std::vector<std::string>{"Copied"});
  app.loop.advance(1499ms);
  EXPECT_EQ(app.view.html("copy-summary"), "Copied");
  app.loop.advance(1ms);
  EXPECT_EQ(app.view.html("copy-summary"), "Copy");
}

TEST_F(StandupBlockTest, WhenTheDesktopClipboardFailsThePageCopies) {
  test::seedFixtureDay(app.db);
  app.clipboardFails = true;
  render();
  const std::string text = page.shown()->summaryText;
  app.view.clear();
  ASSERT_TRUE(click("copy-summary"));
  ASSERT_EQ(app.view.ofType("clipboard").size(), 1u);
  EXPECT_EQ(app.view.ofType("clipboard")[0]["text"], text);
  EXPECT_FALSE(app.view.html("copy-summary"));

  ASSERT_TRUE(page.handle(ClipboardEvent{false, "Copy refused"}));
  EXPECT_EQ(app.view.html("copy-summary"), "Copy failed");
  // A second click before the time is up starts the time again.
  ASSERT_TRUE(click("copy-summary"));
  app.loop.advance(1000ms);
  ASSERT_TRUE(page.handle(ClipboardEvent{true, ""}));
  EXPECT_EQ(app.view.html("copy-summary"), "Copied");
  app.loop.advance(1000ms);
  EXPECT_EQ(app.view.html("copy-summary"), "Copied");
  app.loop.advance(500ms);
  EXPECT_EQ(app.view.html("copy-summary"), "Copy");

  // An answer for a page that was rendered again meanwhile is not for this one.
  ASSERT_TRUE(click("copy-summary"));
  render();
  app.view.clear();
  EXPECT_FALSE(page.handle(ClipboardEvent{true, ""}));
  app.loop.advance(2000ms);
  EXPECT_TRUE(app.view.commands().empty());
  // Without a desktop clipboard at all the page copies too.
  app.context.copyToClipboard = nullptr;
  ASSERT_TRUE(click("copy-summary"));
  EXPECT_EQ(app.view.ofType("clipboard").size(), 1u);
}

}  // namespace
}  // namespace vetrolog::ui
