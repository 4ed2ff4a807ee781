// The stand-up block in the real program and window, driven through
// WebDriver: a collection against a fake GitLab and a fake Jira fills the
// ticket summaries and the open work, the block shows them, Copy puts the
// text on the X clipboard and Collapse outlives a restart.

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "core/json.h"
#include "core/time.h"
#include "shell/secret_service.h"
#include "store/database.h"
#include "store/migrations.h"
#include "store/settings.h"
#include "support/app_process.h"
#include "support/child_process.h"
#include "support/day_fixture.h"
#include "support/day_rows.h"
#include "support/day_window_app.h"
#include "support/fake_gitlab.h"
#include "support/fake_jira.h"
#include "support/secret_scope.h"
#include "support/sent_messages.h"
#include "support/temp_dir.h"
#include "support/webdriver.h"
#include "support/x_clipboard.h"
#include "ui/day_page_model.h"

namespace vetrolog::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::Instant;
using core::Json;

constexpr const char* kGitLabToken = "standup-gitlab-token";
constexpr const char* kJiraToken = "standup-jira-token";
constexpr const char* kJiraEmail = "mona@example.com";

const Json kMe = {{"id", 7}, {"username", "mona"}, {"name", "Mona Lisa"}};

std::string js(const std::string& text) {
  return Json(text).dump();
}

std::string serviceTime(const Instant& at) {
  return at.toUtc().format("yyyy-MM-dd'T'HH:mm:ss.SSS'Z'");
}

// A home with a GitLab and a Jira account (UTC, no automatic collection) in
// which the program can be started, stopped and started again.
class StandupHome {
 public:
  StandupHome(const FakeGitLab& gitlab, const FakeJira& jira, std::string display)
      : display_(std::move(display)) {
    fs::create_directories(database().parent_path());
    store::Database db = store::Database::open(database());
    store::runMigrations(db);
    shell::SecretServiceStore secrets;
    store::Settings settings = store::defaultSettings();
    settings.set("timezone", "UTC");
    settings.set("auto_collect_minutes", "0");
    settings.set("gitlab.url", gitlab.url());
    settings.set("gitlab.token", kGitLabToken);
    settings.set("jira.url", jira.url());
    settings.set("jira.email", kJiraEmail);
    settings.set("jira.token", kJiraToken);
    settings.set("jira.project_keys", "KOMB");
    store::saveSettings(db, secrets, settings);
  }
  ~StandupHome() { stop(); }

  fs::path database() const {
    return dir_.path() / "config" / "com.vetrolog.desktop" / "vetrolog.db";
  }

  WebDriverSession& start() {
    EnvironmentChanges environment = userDirsUnder(dir_.path());
    environment["DISPLAY"] = display_;
    server_ = std::make_unique<WebDriverServer>(environment);
    session_ = std::make_unique<WebDriverSession>(*server_, VETROLOG_BINARY);
    return *session_;
  }
  // Closes the window as the user would; the program writes what it keeps.
  void stop() {
    if (!server_) return;
    session_.reset();
    for (int i = 0; i < 500 && processGroupMembers(server_->pid()).size() > 1; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    server_.reset();
  }

 private:
  TempDir dir_;
  std::string display_;
  std::unique_ptr<WebDriverServer> server_;
  std::unique_ptr<WebDriverSession> session_;
};

void waitForDay(WebDriverSession& page, const std::string& date) {
  page.waitFor("return document.querySelector(" + js("#app h1[data-date=\"" + date + "\"]") +
               ") !== null;");
}

std::string textOf(WebDriverSession& page, const std::string& id) {
  return page.execute("return document.getElementById(arguments[0]).textContent;",
                      Json::array({id}));
}

TEST(StandupWindow, ACollectionFillsTheBlockWhichCopiesExactlyAndStaysCollapsed) {
  // A keyring of its own for the tokens it stores.
  if (!inKeyringOfItsOwn()) return;
  const Instant today = core::activityToday("UTC");
  const Instant yesterday = today.minusDays(1);
  const std::string standupDate = core::formatDay(yesterday);
  const std::string dayBefore = core::formatDay(yesterday.minusDays(1));

  // What is open now: an own merge request whose pipeline failed, a request
  // to review, and the ticket in progress; names and titles hold markup.
  FakeGitLab gitlab;
  gitlab.requireToken(kGitLabToken);
  gitlab.setUser(kMe);
  Json own = FakeGitLab::mergeRequest(42, 45, "KOMB-12 Add <i>export</i>", kMe,
                                      serviceTime(yesterday + 10h));
  own["source_branch"] = "KOMB-12-export";
  own["reviewers"] = {{{"id", 8}, {"username", "<b>ana</b>"}}};
  own["head_pipeline"] = {{"id", 3}, {"status", "failed"}};
  Json review = FakeGitLab::mergeRequest(
      43, 51, "Fix typo", {{"id", 9}, {"username", "bot"}, {"name", "<script>alert(1)</script>"}},
      serviceTime(yesterday + 9h));
  review["reviewers"] = {kMe};
  gitlab.setMergeRequests({own, review});
  FakeJira jira;
  jira.requireCredentials(kJiraEmail, kJiraToken);
  jira.setIssues({jira.assignedIssue("KOMB-12", "Add export <b>now</b> & more",
                                     serviceTime(today.minusDays(5)), "In Progress",
                                     "indeterminate", 0, serviceTime(today.minusDays(5)))});

  const PrivateDisplay display;
  StandupHome home(gitlab, jira, display.name());
  {
    store::Database db = store::Database::open(home.database());
    const auto stored = [](const Instant& at) { return core::toStoredTime(at); };
    seedEvent(db, gitlabPush(stored(yesterday + 10h), "KOMB-12-export", 2, "grp/app", "KOMB-12"));
    seedEvent(db, {.source = "gitlab",
                   .type = "mr_opened",
                   .at = stored(yesterday + 11h),
                   .title = "!45 KOMB-12 Add <i>export</i>",
                   .project = "grp/app",
                   .ref = "KOMB-12"});
    seedEvent(db, {.source = "manual",
                   .type = "note",
                   .at = stored(yesterday.minusDays(1) + 15h),
                   .title = "Planning notes"});
  }

  WebDriverSession& page = home.start();
  waitForDay(page, standupDate);
  // Nothing open is known yet: the block has the day's digest and no plan.
  EXPECT_EQ(textOf(page, "standup").find("To do"), std::string::npos);

  page.click(page.findElement("#collect-open"));
  page.waitFor("return document.getElementById('collect-dialog').open;");
  page.click(page.findElement("#collect-run"));
  page.waitFor("return document.getElementById('collect-run').textContent === 'Done';", 20s);
  const std::string output = textOf(page, "collect-output");
  EXPECT_NE(output.find("[tickets] 1 title(s) looked up"), std::string::npos) << output;
  EXPECT_NE(output.find("[open work] gitlab: 1 mr(s), 1 review(s)"), std::string::npos) << output;
  EXPECT_NE(output.find("[open work] jira: 1 ticket(s)"), std::string::npos) << output;
  page.click(page.findElement("#collect-cancel"));
  page.waitFor(
      "return document.getElementById('standup')?.textContent.includes('To do') ?? false;");

  // The text the stand-up gives for this database, built without the window.
  store::Database db = store::Database::open(home.database());
  EXPECT_EQ(db.select("SELECT summary FROM tickets WHERE key = 'KOMB-12'")[0].text("summary"),
            "Add export <b>now</b> & more");
  EXPECT_EQ(db.select("SELECT COUNT(*) AS n FROM work_items")[0].integer("n"), 3);
  store::Settings settings;
  settings.set("timezone", "UTC");
  settings.set("day_start", "00:00");
  const std::string expected = ui::buildDayPageModel(db, settings, {}).summaryText;
  EXPECT_NE(expected.find("To do:\n- KOMB-12 Add export <b>now</b> & more: In Progress, MR !45 "
                          "in review\n- MR !51 Fix typo: review requested by "
                          "<script>alert(1)</script>\n\nBlockers:\n- KOMB-12 MR !45 Add "
                          "<i>export</i>: pipeline failed"),
            std::string::npos)
      << expected;

  // Hostile text is shown as text, never as markup.
  const std::string block = textOf(page, "summary-body");
  EXPECT_NE(block.find("review requested by <script>alert(1)</script>"), std::string::npos)
      << block;
  EXPECT_NE(block.find("KOMB-12 MR !45 Add <i>export</i>: pipeline failed"), std::string::npos)
      << block;
  EXPECT_EQ(page.execute("return document.querySelector('#standup script, #standup b, "
                         "#standup i') === null;"),
            true);
  EXPECT_NE(textOf(page, "standup").find("open work as of"), std::string::npos);

  // Pictures to look at, in both themes.
  for (const char* theme : {"light", "dark"}) {
    // Set, then two frames drawn, so that the picture shows it.
    page.executeAsync(
        "document.documentElement.setAttribute('data-theme', arguments[0]);"
        "requestAnimationFrame(() => requestAnimationFrame(() => arguments[1](true)));",
        Json::array({theme}));
    runChild({"import", "-window", "root",
              (testArtifactsDir() / ("standup-block-" + std::string(theme) + ".png")).string()},
             {{"DISPLAY", display.name()}});
  }

  // The shell's desktop clipboard takes it: the page is not asked to copy.
  page.execute(CAPTURE_SENT_MESSAGES);
  page.click(page.findElement("#copy-summary"));
  page.waitFor("return document.getElementById('copy-summary').textContent === 'Copied';");
  EXPECT_EQ(readClipboardText(display.name()), expected);
  EXPECT_EQ(page.execute("return window.__sent.filter((m) => m.type === 'clipboard').length;"), 0);
  page.waitFor("return document.getElementById('copy-summary').textContent === 'Copy';", 5s);

  // Collapsed, then closed and opened again: still collapsed.
  page.click(page.findElement("#toggle-summary"));
  page.waitFor("return document.getElementById('standup').classList.contains('collapsed');");
  EXPECT_EQ(page.execute("return [document.getElementById('toggle-summary').textContent,"
                         " document.getElementById('toggle-summary').getAttribute('aria-expanded'),"
                         " getComputedStyle(document.getElementById('summary-body')).display];"),
            Json::array({"Expand", "false", "none"}));
  home.stop();
  WebDriverSession& again = home.start();
  waitForDay(again, standupDate);
  EXPECT_EQ(again.execute("return [document.getElementById('standup').className,"
                          " document.getElementById('toggle-summary').textContent];"),
            Json::array({"summary collapsed", "Expand"}));

  // The day before the stand-up day has its digest but no plan.
  again.execute("window.location.hash = arguments[0];", Json::array({"#/?date=" + dayBefore}));
  waitForDay(again, dayBefore);
  const std::string earlier = textOf(again, "standup");
  EXPECT_NE(earlier.find("Planning notes"), std::string::npos) << earlier;
  EXPECT_EQ(earlier.find("To do"), std::string::npos) << earlier;
  EXPECT_EQ(earlier.find("Blockers"), std::string::npos) << earlier;
  EXPECT_EQ(earlier.find("open work as of"), std::string::npos) << earlier;
}

}  // namespace
}  // namespace vetrolog::test

namespace vetrolog::test {
namespace {

TEST(StandupWindow, ThePagesOwnCopyReachesTheClipboardWhenTheShellCannot) {
  const PrivateDisplay display;
  DayWindowApp app({}, {{"DISPLAY", display.name()}});
  WebDriverSession& page = app.page();
  page.waitFor("return document.querySelector('#app h1') !== null;");
  page.execute(CAPTURE_SENT_MESSAGES);
  page.execute("window.__vetrolog.apply({type: 'clipboard', text: arguments[0]});",
               Json::array({"Yesterday:\n- <b>Export</b> & co"}));
  const Json answer = page.waitFor(
      "const m = window.__sent.filter((e) => e.type === 'clipboard'); return m.length ? m[0] : "
      "null;");
  EXPECT_EQ(answer, (Json{{"type", "clipboard"}, {"ok", true}}));
  EXPECT_EQ(readClipboardText(display.name()), "Yesterday:\n- <b>Export</b> & co");
  // The hidden text area is gone again.
  EXPECT_EQ(page.execute("return document.querySelectorAll('textarea[aria-hidden]').length;"), 0);
}

}  // namespace
}  // namespace vetrolog::test

namespace vetrolog::test {
namespace {

// Friday 3 October 2025: a day of 150 notes and 40 meetings, whose block runs
// to several screens.
void seedLongStandupDay(store::Database& db) {
  db.transaction([&] {
    for (int i = 0; i < 150; ++i) {
      const int minute = 6 * 60 + i;
      seedEvent(db, {.source = "manual",
                     .type = "note",
                     .at = fmt::format("{:02}:{:02}", minute / 60, minute % 60),
                     .title = fmt::format("Note {} of the long day", i)});
    }
    for (int i = 0; i < 40; ++i) {
      const int minute = 12 * 60 + 10 * i;
      seedEvent(db, {.source = "teams",
                     .type = "meeting",
                     .at = fmt::format("{:02}:{:02}", minute / 60, minute % 60),
                     .end = fmt::format("{:02}:{:02}", minute / 60, minute % 60 + 5),
                     .title = fmt::format("Meeting {}", i)});
    }
  });
}

TEST(StandupWindow, ALongBlockShowsAScreenfulAtOnceAndEveryLineInPlaceSoonAfter) {
  DayWindowApp app(seedLongStandupDay);
  WebDriverSession& page = app.page();
  // The program may open on the long day: count the one asked for.
  app.showDay("#/?date=2025-10-02", "2025-10-02");
  // The lines in the frame in which the day first shows, then once none waits.
  const Json counts = page.executeAsync(std::string(R"(
    const done = arguments[0];
    const lines = () => document.querySelectorAll('#summary-body li').length;
    const rows = () => )") + kDayRowCount +
                                        R"(;
    const observer = new MutationObserver(() => {
      if (!document.querySelector('#app h1[data-date="2025-10-03"]')) return;
      observer.disconnect();
      const first = [lines(), rows()];
      const until = performance.now() + 5000;
      const wait = () => document.querySelector('#app template') === null ||
        performance.now() > until ? done([...first, lines(), rows()]) : requestAnimationFrame(wait);
      wait();
    });
    observer.observe(document.getElementById('app'), {childList: true, subtree: true});
    location.hash = '#/?date=2025-10-03';
  )");
  EXPECT_GE(counts.at(0).get<int>(), 20);
  EXPECT_LE(counts.at(0).get<int>(), 60);
  // The table is out of sight in that frame, and its rows wait too.
  EXPECT_EQ(counts.at(1).get<int>(), 0);
  // The notes' section, each note, and the meetings; a row for each event.
  EXPECT_EQ(counts.at(2).get<int>(), 152);
  EXPECT_EQ(counts.at(3).get<int>(), 190);
  // The description of each row; a row of a block away from the view holds
  // all its text in a line of its own.
  const Json rows = page.execute(std::string(kDayRows) +
                                 "return dayRows().map(({row, text}) =>"
                                 "  row?.cells.length === 6 ? row.cells[4].textContent : text);");
  ASSERT_EQ(rows.size(), 190u);
  for (const std::size_t i : {0u, 59u}) {
    EXPECT_EQ(rows.at(i), fmt::format("Note {} of the long day", i));
  }
  for (const std::size_t i : {60u, 149u}) {
    EXPECT_THAT(rows.at(i).get<std::string>(),
                ::testing::HasSubstr(fmt::format("Note {} of the long day", i)));
  }

  const Json notes = page.execute(
      "return [...document.querySelectorAll('#summary-body ul.digest ul > li')]"
      "  .map((line) => line.textContent);");
  ASSERT_EQ(notes.size(), 150u);
  for (std::size_t i = 0; i < notes.size(); ++i) {
    EXPECT_EQ(notes.at(i), fmt::format("Note {} of the long day", i));
  }
  std::vector<std::string> meetings;
  for (int i = 0; i < 40; ++i) meetings.push_back(fmt::format("Meeting {} (5 min)", i));
  EXPECT_EQ(page.execute("return document.querySelector('#summary-body .meetings').textContent;"),
            fmt::format("{}", fmt::join(meetings, ", ")));
  // The lines below the first screenful are light: the same text, without
  // the bdi elements and the marker, until they come near the view.
  EXPECT_EQ(page.execute("return [document.querySelectorAll('#summary-body li.light').length > 50,"
                         " document.querySelector('#summary-body .meetings bdi') === null,"
                         " document.querySelector('#summary-body .light bdi') === null,"
                         " getComputedStyle(document.querySelector('#summary-body li.light'))"
                         "   .listStyleType];"),
            Json::array({true, true, true, "none"}));
  // Read through the block, first by a jump of the scroll bar into its
  // middle, then a window at a time: no frame shows a light line, and each
  // line made whole takes the room it had, so the rows below stay where they
  // were. Then each title keeps its own direction.
  page.watchFramesShowing("#summary-body .light");
  constexpr const char* kRowsTop =
      "return document.getElementById('day-rows').getBoundingClientRect().top + scrollY;";
  const double rowsTop = page.execute(kRowsTop).get<double>();
  const Json window =
      page.execute("return [innerWidth, innerHeight, document.scrollingElement.scrollHeight];");
  const int height = window.at(1).get<int>();
  const double pageHeight = window.at(2).get<double>();
  page.drag(window.at(0).get<int>() - 3, 5, window.at(0).get<int>() - 3,
            5 + static_cast<int>(rowsTop / 2 / pageHeight * height));
  page.waitFrames(3);
  EXPECT_GT(page.execute("return scrollY;").get<double>(), height);
  page.pressKeys({"\ue009", "\ue011"});  // Ctrl+Home
  page.waitFor("return scrollY === 0;", std::chrono::seconds(3));
  for (int i = 0; i < 20 && page.execute("return scrollY;").get<double>() < rowsTop; ++i) {
    page.pressKeys({"\ue00f"});  // PageDown
    page.waitFrames(2);
  }
  const Json frames = page.framesShowing();
  EXPECT_EQ(frames.at(0), 0);
  EXPECT_GT(frames.at(1).get<int>(), 10);
  EXPECT_EQ(page.execute(kRowsTop).get<double>(), rowsTop);
  EXPECT_EQ(page.execute("return document.querySelectorAll('#summary-body bdi').length;"), 190);
  EXPECT_EQ(page.execute("return document.querySelector('#summary-body .light');"), nullptr);
  // Find-in-page sees the last lines, where they are.
  EXPECT_EQ(page.execute(R"(
    getSelection().removeAllRanges();
    const found = window.find('Note 149 of the long day') &&
      getSelection().anchorNode.parentElement.closest('ul.digest') !== null;
    getSelection().removeAllRanges();
    return found && window.find('Meeting 39 (5 min)');
  )"),
            true);
}

TEST(StandupWindow, TheFirstFrameFillsATallWindow) {
  // Taller than the screens the other tests run on.
  const PrivateDisplay display(1400, 2100);
  DayWindowApp app(
      [](store::Database& db) {
        seedLongStandupDay(db);
        // 2 October: a short block above 200 rows.
        db.transaction([&] {
          for (int i = 0; i < 200; ++i) {
            const int minute = 6 * 60 + 3 * i;
            seedEvent(db, {.source = "gitlab",
                           .type = "comment",
                           .at = fmt::format("{:02}:{:02}", minute / 60, minute % 60),
                           .title = fmt::format("Row {}", i),
                           .project = "grp/app",
                           .ref = fmt::format("KOMB-{}", i / 50 + 1)});
          }
          db.execute(
              "UPDATE events SET occurred_at = replace(occurred_at, '2025-10-03', '2025-10-02') "
              "WHERE title LIKE 'Row %'");
        });
      },
      {{"DISPLAY", display.name()}});
  WebDriverSession& page = app.page();
  page.setWindowRect(1280, 1900);
  page.waitFor("return innerHeight >= 1800;", std::chrono::seconds(5));
  for (const char* day : {"2025-10-03", "2025-10-02"}) {
    SCOPED_TRACE(day);
    app.showDay("#/?date=2025-09-30", "2025-09-30");
    // In the frame in which the day first shows: the page reaches below the
    // window, and no table head shows without rows.
    const Json first = page.executeAsync(R"(
      const day = arguments[0];
      const done = arguments[1];
      const observer = new MutationObserver(() => {
        if (!document.querySelector(`#app h1[data-date="${day}"]`)) return;
        observer.disconnect();
        requestAnimationFrame(() => {
          const head = document.querySelector('#day-table thead').getBoundingClientRect();
          const rows = document.querySelectorAll('#day-rows tbody tr').length;
          done([document.getElementById('app').getBoundingClientRect().bottom >= innerHeight,
                head.top >= innerHeight || rows > 0]);
        });
      });
      observer.observe(document.getElementById('app'), {childList: true, subtree: true});
      location.hash = '#/?date=' + day;
    )",
                                         Json::array({day}));
    EXPECT_EQ(first, Json::array({true, true}));
  }
}

}  // namespace
}  // namespace vetrolog::test
