// Collecting in the real program and window, driven through WebDriver,
// against fake services on 127.0.0.1. The accounts are set up through the
// settings code: the tokens go to the test session's Secret Service.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "core/json.h"
#include "core/time.h"
#include "shell/secret_service.h"
#include "store/database.h"
#include "store/migrations.h"
#include "store/settings.h"
#include "support/app_process.h"
#include "support/fake_github.h"
#include "support/fake_gitlab.h"
#include "support/fake_jira.h"
#include "support/secret_scope.h"
#include "support/temp_dir.h"
#include "support/webdriver.h"

namespace vetrolog::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::Instant;
using core::Json;

// Every test here writes the same tokens, so they may run side by side.
constexpr const char* kToken = "e2e-github-token";
constexpr const char* kGitLabToken = "e2e-gitlab-token";
constexpr const char* kJiraToken = "e2e-jira-token";
constexpr const char* kJiraEmail = "mona@example.com";

// Gives whole seconds in UTC, such as 2024-05-02T09:30:00Z; any fraction is dropped. The GitLab
// and Jira fakes get their times in this form too.
std::string githubTime(const Instant& at) {
  return at.toUtc().format("yyyy-MM-dd'T'HH:mm:ss'Z'");
}

// Turns text into a quoted, escaped literal that can be pasted into a script. The JSON form of a
// string also works as a JavaScript one, so the double quotes inside a selector such as
// h1[data-date="2024-05-02"] come out as \" and don't end the literal early.
std::string js(const std::string& text) {
  return Json(text).dump();
}

// The program in a home of its own, with the fake GitHub as its GitHub and a
// GitHub account in its settings (UTC, day start 00:00); with a fake GitLab
// or Jira given, an account there too.
class CollectingApp {
 public:
  // Prepares everything the program reads at start before it runs: database, settings and tokens
  // first, then the lock on the keyring if asked for, then the WebDriver server and the session
  // that launches the program. A null gitlab or jira leaves that service's settings at their
  // defaults, and the collection is then expected to report it as not configured.
  CollectingApp(const FakeGitHub& github, const std::string& autoCollectMinutes,
                const FakeGitLab* gitlab = nullptr, const FakeJira* jira = nullptr,
                bool lockKeyring = false) {
    const fs::path config = dir_.path() / "config";
    fs::create_directories(config / "com.vetrolog.desktop");
    {
      // The inner block closes this connection before the program starts, so that the settings are
      // fully written by then and the two don't share the file during setup.
      store::Database db = store::Database::open(config / "com.vetrolog.desktop" / "vetrolog.db");
      store::runMigrations(db);
      shell::SecretServiceStore secrets;
      store::Settings settings = store::defaultSettings();
      settings.set("timezone", "UTC");
      settings.set("auto_collect_minutes", autoCollectMinutes);
      settings.set("github.username", github.username());
      settings.set("github.token", kToken);
      if (gitlab) {
        settings.set("gitlab.url", gitlab->url());
        settings.set("gitlab.token", kGitLabToken);
      }
      if (jira) {
        settings.set("jira.url", jira->url());
        settings.set("jira.email", kJiraEmail);
        settings.set("jira.token", kJiraToken);
      }
      store::saveSettings(db, secrets, settings);
    }
    // Has to follow saveSettings, which stores the tokens in this same keyring, and come before
    // the program starts, so that the program meets it locked from its first read.
    if (lockKeyring) lockDefaultKeyring();
    // The user directories lie under the same temporary directory that got the database above, and
    // the two variables point the program at the fake for both API calls and web links.
    EnvironmentChanges environment = userDirsUnder(dir_.path());
    environment["VETROLOG_GITHUB_API_URL"] = github.url();
    environment["VETROLOG_GITHUB_WEB_URL"] = github.url();
    // The server takes the environment and the session is opened on that server, so the order of
    // these two lines is fixed.
    server_ = std::make_unique<WebDriverServer>(environment);
    session_ = std::make_unique<WebDriverSession>(*server_, VETROLOG_BINARY);
  }
  // Ends the session first, then waits until the server is alone in its process group, for at most
  // 500 × 10 ms, about 5 seconds. The server itself counts as one member, hence the comparison
  // with 1. After that the members go in reverse order, so the directory is removed once the
  // programs that use it have had time to leave.
  ~CollectingApp() {
    session_.reset();
    for (int i = 0; i < 500 && processGroupMembers(server_->pid()).size() > 1; ++i) {
      std::this_thread::sleep_for(10ms);
    }
  }

  WebDriverSession& page() { return *session_; }
  // The same path the constructor wrote to, for tests that look at what the program stored.
  fs::path databaseFile() const {
    return dir_.path() / "config" / "com.vetrolog.desktop" / "vetrolog.db";
  }

  // Changing the hash returns before the page has drawn the day, so this waits for the heading.
  // Without the wait a test could read the table of the day shown before.
  void showDay(const std::string& date) {
    page().execute("window.location.hash = arguments[0];", Json::array({"#/?date=" + date}));
    waitForDay(date);
  }
  // The day counts as shown once a heading inside #app carries it in data-date. The timeout is a
  // parameter so that a test can demand a quick answer.
  void waitForDay(const std::string& date, std::chrono::milliseconds timeout = 15s) {
    page().waitFor("return document.querySelector(" + js("#app h1[data-date=\"" + date + "\"]") +
                       ") !== null;",
                   timeout);
  }
  // Returns the element's whole text, including parts that are hidden. The id must exist: on a
  // missing element the script itself fails, so wait for the element first where it may come late.
  std::string text(const std::string& id) {
    return page().execute("return document.getElementById(arguments[0]).textContent;",
                          Json::array({id}));
  }

 private:
  // The order of these members matters: they are destroyed from the last to the first, so the
  // session goes before the server it talks to, and the directory goes last.
  TempDir dir_;
  std::unique_ptr<WebDriverServer> server_;
  std::unique_ptr<WebDriverSession> session_;
};

// A day's activity on the fake: one commit and one pull request, both today
// (UTC) and before now.
struct TodayOnGitHub {
  FakeGitHub github{"octo"};
  std::string today = core::formatDay(core::activityToday("UTC"));
  std::string yesterday = core::formatDay(core::activityToday("UTC").minusDays(1));

  TodayOnGitHub() {
    const Instant now = Instant::now();
    const Instant midnight = core::activityToday("UTC");
    // Halfway between midnight and now, so it falls on today at whatever hour the test runs: at
    // 10:00 UTC it is 05:00. A fixed hour would lie in the future for part of the day.
    const Instant earlier = midnight + (now - midnight) / 2;
    // The fake expects the same token that CollectingApp puts into the settings, so a run gets its
    // events when the token has made it through the keyring.
    github.requireToken(kToken);
    // The ticket KOMB-7 stands in the body of the message, after the blank line, and not in its
    // title. A test that finds it in the table therefore shows that the body is read as well.
    github.setCommits({{{"sha", "4b825dc642cb6eb9a060e54bf8d69288fbee4904"},
                        {"html_url", github.url() + "/acme/app/commit/4b825dc"},
                        {"commit",
                         {{"message", "Retry the upload on a broken connection\n\nKOMB-7"},
                          {"author", {{"name", "Octo"}, {"date", githubTime(earlier)}}}}},
                        {"repository", {{"full_name", "acme/app"}}}}});
    // One second after the commit, so the two entries have different times and a definite order.
    github.setEvents({{{"id", "7001"},
                       {"type", "PullRequestEvent"},
                       {"repo", {{"name", "acme/app"}}},
                       {"created_at", githubTime(earlier + 1s)},
                       {"payload",
                        {{"action", "opened"},
                         {"pull_request",
                          {{"number", 12},
                           {"title", "Retry uploads"},
                           {"html_url", github.url() + "/acme/app/pull/12"},
                           {"head", {{"ref", "feature/retry"}}}}}}}}});
  }
};

constexpr const char* kTable = "return document.getElementById('day-table').textContent;";

// With "0" minutes no automatic run is expected, so what appears in the table comes from the click
// on the button. The count of one commit search at the end would catch a second run.
TEST(CollectWindow, CollectsTodayShowsTheLogAndPutsTheEventsOnTheTimeline) {
  TodayOnGitHub fake;
  CollectingApp app(fake.github, "0");
  WebDriverSession& page = app.page();
  app.showDay(fake.today);
  // The starting point: without this check, events already on the page would let the later ones
  // pass.
  EXPECT_EQ(page.execute(kTable).get<std::string>().find("Retry"), std::string::npos);

  page.click(page.findElement("#collect-open"));
  page.waitFor("return document.getElementById('collect-dialog').open;");
  // The dialog opens on the day being shown, allows nothing after today, and keeps the output
  // hidden until there is something to say.
  EXPECT_EQ(page.execute("return [document.getElementById('from').value,"
                         " document.getElementById('from').max,"
                         " document.getElementById('collect-output').hidden];"),
            Json::array({fake.today, fake.today, true}));

  page.click(page.findElement("#collect-run"));
  page.waitFor("return document.getElementById('collect-run').textContent === 'Done';");
  const std::string output = app.text("collect-output");
  // Searching backwards from position 0 can match at the very start alone, so this is a test for a
  // prefix. What follows the second date is left open, since it depends on when the test runs.
  EXPECT_EQ(
      output.rfind("[github] 2 event(s) from " + fake.today + " 00:00 to " + fake.today + " ", 0),
      0U)
      << output;
  // The sources without an account say so, each on its own line.
  EXPECT_EQ(output.substr(output.find('\n')),
            "\n[gitlab] not configured, skipped\n[jira] not configured, skipped\n"
            "[teams] not configured, skipped")
      << output;
  // A finished run can't be started again from the same dialog; the button that cancelled now
  // closes it and reloads the page.
  EXPECT_EQ(
      page.execute("return [document.getElementById('collect-run').disabled,"
                   " document.getElementById('collect-cancel').textContent,"
                   " document.getElementById('collect-output').classList.contains('failed')];"),
      Json::array({true, "Close and reload", false}));

  // Closing and reloading are two steps for the page, so the test waits for the dialog to go and
  // then for the new rows before it reads the table.
  page.click(page.findElement("#collect-cancel"));
  page.waitFor("return !document.getElementById('collect-dialog').open;");
  page.waitFor(
      "return document.getElementById('day-table').textContent.includes('#12 Retry uploads');");
  const std::string table = page.execute(kTable);
  EXPECT_NE(table.find("Retry the upload on a broken connection"), std::string::npos) << table;
  EXPECT_NE(table.find("KOMB-7"), std::string::npos) << table;
  EXPECT_EQ(fake.github.requestCount(FakeGitHub::Endpoint::commitSearch), 1);
}

// After the day on GitHub: a push and a merge request on GitLab and a Jira
// transition, all on ticket KOMB-7.
struct TodayOnThreeSources : TodayOnGitHub {
  FakeGitLab gitlab;
  FakeJira jira;

  // The base constructor has already filled GitHub. Counted from the halfway time, the commit is
  // at 0 s, the pull request at 1 s, the push at 10 s, the merge request at 20 s and the Jira
  // change at 30 s, so the three rows of interest come last and in a known order.
  TodayOnThreeSources() {
    const Instant now = Instant::now();
    const Instant midnight = core::activityToday("UTC");
    const Instant later = midnight + (now - midnight) / 2 + 10s;
    gitlab.requireToken(kGitLabToken);
    // The events below name their project by the number 42 alone; this entry gives it a path and a
    // web address.
    gitlab.setProject(
        42, {{"web_url", gitlab.url() + "/acme/api"}, {"path_with_namespace", "acme/api"}});
    // Here the ticket stands in the branch name and not in the commit title. The merge request has
    // it in its title and the Jira issue as its key, so the three rows can share a ticket only if
    // each of these places is read.
    const Json push = {{"id", 8001},
                       {"project_id", 42},
                       {"author_id", 7},
                       {"created_at", githubTime(later)},
                       {"action_name", "pushed to"},
                       {"push_data",
                        {{"ref", "feature/KOMB-7-retry"},
                         {"commit_count", 2},
                         {"commit_title", "Back off between upload retries"}}}};
    const Json opened = {{"id", 8002},
                         {"project_id", 42},
                         {"author_id", 7},
                         {"created_at", githubTime(later + 10s)},
                         {"action_name", "opened"},
                         {"target_type", "MergeRequest"},
                         {"target_iid", 31},
                         {"target_title", "KOMB-7 Retry uploads on the server"}};
    gitlab.setEvents({push, opened});
    jira.requireCredentials(kJiraEmail, kJiraToken);
    // The change is made by the fake's own account, so it counts as the user's activity, and the
    // issue's own time matches that of the change.
    jira.setIssues({FakeJira::issue(
        "KOMB-7", "Uploads fail on a bad connection", githubTime(later + 20s),
        {{{"id", "5501"},
          {"created", githubTime(later + 20s)},
          {"author", {{"accountId", jira.accountId()}}},
          {"items",
           {{{"field", "status"}, {"fromString", "In Progress"}, {"toString", "In Review"}}}}}})});
  }
};

TEST(CollectWindow, CollectsThreeSourcesAndDrawsOneTicketAcrossThemTogether) {
  // A keyring of its own: the GitLab and Jira tokens it stores must neither
  // reach nor be cleared by the tests that run beside it.
  if (!inKeyringOfItsOwn()) return;
  TodayOnThreeSources fake;
  // "60" turns the automatic run on, so this test sees two collections: that one and the one
  // started by hand.
  CollectingApp app(fake.github, "60", &fake.gitlab, &fake.jira);
  WebDriverSession& page = app.page();
  app.showDay(fake.today);

  // The automatic run soon after start records a sync state for every source.
  page.waitFor(
      "return document.getElementById('job-status').textContent.includes(' \u00b7 last ');", 20s);
  const std::string footer = app.text("app");
  for (const char* source : {"github", "gitlab", "jira"})
    EXPECT_NE(footer.find(std::string(source) + ": synced"), std::string::npos) << footer;
  EXPECT_EQ(footer.find("(failed)"), std::string::npos) << footer;

  page.click(page.findElement("#collect-open"));
  page.waitFor("return document.getElementById('collect-dialog').open;");
  page.click(page.findElement("#collect-run"));
  page.waitFor("return document.getElementById('collect-run').textContent === 'Done';");
  const std::string output = app.text("collect-output");
  // The part of the line that the three sources have in common. The counts are of events found,
  // not of new ones: the automatic run has already collected the same 2, 2 and 1.
  const std::string from = " event(s) from " + fake.today + " 00:00 to " + fake.today + " ";
  EXPECT_NE(output.find("[github] 2" + from), std::string::npos) << output;
  EXPECT_NE(output.find("[gitlab] 2" + from), std::string::npos) << output;
  EXPECT_NE(output.find("[jira] 1" + from), std::string::npos) << output;

  page.click(page.findElement("#collect-cancel"));
  page.waitFor("return !document.getElementById('collect-dialog').open;");
  page.waitFor("return document.querySelector('#day-table tr.jira') !== null;");
  // The three rows of KOMB-7 follow each other in one tone, the later ones joined.
  const Json rows = page.execute(
      "return ['gitlab', 'jira'].flatMap(tool => Array.from("
      "document.querySelectorAll('#day-table tr.' + tool)).map(row => [tool, row.className,"
      " row.querySelector('.desc').textContent]));");
  // Has to stop the test on a wrong count, since the rows are indexed below. Exactly three also
  // shows that the second run didn't add its events again. GitLab's two rows come first, in page
  // order, then Jira's.
  ASSERT_EQ(rows.size(), 3U) << rows.dump();
  // Cuts the tone class out of the class list: in "gitlab tone-3 join" it starts at 7, the next
  // space is at 13, and the 6 characters between are "tone-3". When the tone is the last class no
  // space is found, the length becomes huge and substr stops at the end of the string.
  const auto toneOf = [](const Json& row) {
    const std::string classes = row[1];
    const auto at = classes.find("tone-");
    return classes.substr(at, classes.find(' ', at) - at);
  };
  EXPECT_EQ(toneOf(rows[0]), toneOf(rows[1])) << rows.dump();
  EXPECT_EQ(toneOf(rows[0]), toneOf(rows[2])) << rows.dump();
  // Just the second and third rows must be joined; the first has no earlier row of the ticket in
  // this list to be joined to.
  EXPECT_NE(rows[1][1].get<std::string>().find("join"), std::string::npos) << rows.dump();
  EXPECT_NE(rows[2][1].get<std::string>().find("join"), std::string::npos) << rows.dump();
  EXPECT_NE(rows[0][2].get<std::string>().find("Back off between upload retries"),
            std::string::npos);
  EXPECT_NE(rows[1][2].get<std::string>().find("!31 KOMB-7 Retry uploads on the server"),
            std::string::npos);
  EXPECT_NE(rows[2][2].get<std::string>().find("KOMB-7: Uploads fail on a bad connection"),
            std::string::npos);
  EXPECT_EQ(fake.jira.requestCount(FakeJira::kMyself), 2);  // once per run
}

// What the browser would check itself (a required day, the earliest day, a
// hidden field) is left to the dialog, whose messages say what is wrong.
TEST(CollectWindow, TheDialogsOwnChecksAnswerEveryBadDay) {
  TodayOnGitHub fake;
  CollectingApp app(fake.github, "0");
  WebDriverSession& page = app.page();
  app.showDay(fake.today);
  page.click(page.findElement("#collect-open"));
  page.waitFor("return document.getElementById('collect-dialog').open;");
  EXPECT_EQ(page.execute("return document.getElementById('from').min;"), "2000-01-01");
  // The field's value as the user's edit leaves it.
  const auto fill = [&](const std::string& id, const std::string& value) {
    // Setting a value from a script fires no events, so the page wouldn't notice the edit. Both
    // events are sent, and they bubble, so handlers on an enclosing element hear them too.
    page.execute(
        "const field = document.getElementById(arguments[0]); field.value = arguments[1];"
        "field.dispatchEvent(new Event('input', {bubbles: true}));"
        "field.dispatchEvent(new Event('change', {bubbles: true}));",
        Json::array({id, value}));
  };
  // Clears the output before the click, so that a message left by the check before can't satisfy
  // the wait. The text must match in full.
  const auto collect = [&](const std::string& expected) {
    page.execute("document.getElementById('collect-output').textContent = '';");
    page.click(page.findElement("#collect-run"));
    page.waitFor(
        "return document.getElementById('collect-output').textContent === " + js(expected) + ";",
        5s);
  };
  fill("from", "");
  collect("Pick a valid day.");
  // A well-formed date in the year 25, as a half-typed year leaves it, so it gets past the first
  // check and must be caught by the limit.
  fill("from", "0025-10-03");
  collect("The day cannot be before 2000-01-01.");

  // A range with an end day the browser would refuse, then no range: the end
  // day no longer counts and the one day is collected.
  fill("from", fake.today);
  page.click(page.findElement("#collect-range"));
  page.waitFor("return !document.getElementById('collect-to-field').hidden;");
  // This end day is also before the start day; the message expected is the one about the earliest
  // day.
  fill("to", "0018-10-03");
  collect("The end day cannot be before 2000-01-01.");
  // The bad end day stays in the field when it is hidden, so the run below succeeds only if a
  // hidden end day is ignored.
  page.click(page.findElement("#collect-range"));
  page.waitFor("return document.getElementById('collect-to-field').hidden;");
  page.click(page.findElement("#collect-run"));
  page.waitFor("return document.getElementById('collect-run').textContent === 'Done';");
  EXPECT_EQ(app.text("collect-output").rfind("[github] 2 event(s) from " + fake.today, 0), 0U)
      << app.text("collect-output");
}

TEST(CollectWindow, StopEndsASlowCollectionAtOnceWithoutAFailure) {
  TodayOnGitHub fake;
  // Far longer than the limits below: if Stop waited for the service's answer, the test would fail
  // on time.
  fake.github.setServiceDelay(20s);
  CollectingApp app(fake.github, "0");
  WebDriverSession& page = app.page();
  app.showDay(fake.today);
  page.click(page.findElement("#collect-open"));
  page.waitFor("return document.getElementById('collect-dialog').open;");
  EXPECT_EQ(page.execute("return document.getElementById('collect-stop').hidden;"), true);
  page.click(page.findElement("#collect-run"));
  // Makes sure the collection is really waiting on the service when Stop is clicked, and not still
  // on its way there.
  ASSERT_TRUE(fake.github.waitForRequests(1, 10s));
  page.waitFor("return !document.getElementById('collect-stop').hidden;");

  const auto clicked = std::chrono::steady_clock::now();
  page.click(page.findElement("#collect-stop"));
  page.waitFor("return document.getElementById('collect-run').textContent === 'Done';", 5s);
  // The wait above allows 5 seconds so that a slow stop gives a clear failure here, against the
  // limit that counts.
  EXPECT_LT(std::chrono::steady_clock::now() - clicked, 2s);
  const std::string output = app.text("collect-output");
  EXPECT_NE(output.find("Collection stopped."), std::string::npos) << output;
  // A stop by the user isn't shown as a failure, and the dialog ends in the same state as after a
  // full run, with Stop hidden again.
  EXPECT_EQ(page.execute("return [document.getElementById('collect-output').classList"
                         ".contains('failed'), document.getElementById('collect-stop').hidden,"
                         " document.getElementById('collect-cancel').textContent];"),
            Json::array({false, true, "Close and reload"}));
}

TEST(CollectWindow, ALockedKeyringIsWaitedForUntilStopAndNothingCountsAsFailed) {
  // A keyring of its own: this test locks it, and nothing can unlock it again.
  if (!inKeyringOfItsOwn()) return;
  TodayOnGitHub fake;
  // The last argument locks the keyring after the tokens are stored, so the accounts are
  // configured but their tokens can't be read.
  CollectingApp app(fake.github, "0", nullptr, nullptr, true);
  WebDriverSession& page = app.page();
  app.showDay(fake.today);
  page.waitFor("return document.getElementById('keyring-notice') !== null;");
  page.click(page.findElement("#collect-open"));
  page.waitFor("return document.getElementById('collect-dialog').open;");
  page.click(page.findElement("#collect-run"));
  // Nobody answers the desktop's prompt here (when it shows at all): the
  // dialog says what it waits for, and Stop ends the wait.
  page.waitFor(
      "return document.getElementById('collect-output').textContent.includes("
      "'keyring to be unlocked');",
      10s);
  // Stop has to be usable during the wait for the keyring too, not just while a service is being
  // asked.
  EXPECT_EQ(page.execute("return document.getElementById('collect-stop').disabled;"), false);
  const auto clicked = std::chrono::steady_clock::now();
  page.click(page.findElement("#collect-stop"));
  page.waitFor("return document.getElementById('collect-run').textContent === 'Done';", 5s);
  EXPECT_LT(std::chrono::steady_clock::now() - clicked, 2s);
  const std::string output = app.text("collect-output");
  EXPECT_NE(output.find("Collection stopped."), std::string::npos) << output;
  EXPECT_EQ(page.execute("return document.getElementById('collect-output').classList"
                         ".contains('failed');"),
            false);
  // Without its token the run must not have reached GitHub at all.
  EXPECT_TRUE(fake.github.requests().empty());
  // A second connection to the file while the program still has it in use. No row at all means
  // that the stopped run was recorded neither as a success nor as a failure for any source.
  store::Database db = store::Database::open(app.databaseFile());
  EXPECT_TRUE(db.select("SELECT source FROM sync_states").empty());
}

TEST(CollectWindow, ThePageStaysLiveWhileASlowCollectionRuns) {
  TodayOnGitHub fake;
  // The delay holds for each answer, and GitHub is asked twice in turn, so the run lasts about 6
  // seconds: long enough for the checks made in the middle of it.
  fake.github.setServiceDelay(3s);
  CollectingApp app(fake.github, "0");
  WebDriverSession& page = app.page();
  app.showDay(fake.today);

  page.click(page.findElement("#collect-open"));
  page.waitFor("return document.getElementById('collect-dialog').open;");
  page.click(page.findElement("#collect-run"));
  // From here the first answer is about 3 seconds away, which is the time the next steps rely on.
  ASSERT_TRUE(fake.github.waitForRequests(1, 10s));
  EXPECT_EQ(app.text("collect-run"), "Collecting…");
  EXPECT_EQ(app.text("collect-output"), "Collecting " + fake.today + "…");

  // Escape hides the dialog; the collection goes on.
  page.sendKeys(page.findElement("#from"), "\ue00c");
  page.waitFor("return !document.getElementById('collect-dialog').open;");
  // With the dialog hidden, the status on the page is what tells the user that the run goes on.
  page.waitFor(
      "return document.getElementById('job-status').textContent === "
      "'Collection running…';");

  const auto clicked = std::chrono::steady_clock::now();
  page.click(page.findElement("#prev"));
  app.waitForDay(fake.yesterday, 2s);
  const auto took = std::chrono::steady_clock::now() - clicked;
  // The limit is half the service's delay, so a page that waited for the pending request would
  // miss it.
  EXPECT_LT(took, 1500ms);
  // Still running: the search answers after three seconds, the feed after three more.
  EXPECT_EQ(app.text("job-status"), "Collection running…");

  // The run ends unseen; a notice says so and the dialog shows its log.
  page.waitFor(
      "return document.getElementById('toast').textContent.includes("
      "'The collection is done');",
      20s);
  // Opening the dialog again must show the finished run with its log, not a fresh form.
  page.click(page.findElement("#collect-open"));
  page.waitFor("return document.getElementById('collect-dialog').open;");
  EXPECT_EQ(app.text("collect-run"), "Done");
  EXPECT_NE(app.text("collect-output").find("[github] 2 event(s)"), std::string::npos);
}

TEST(CollectWindow, AutomaticCollectionRunsSoonAfterStartAndRendersTheDayAgain) {
  TodayOnGitHub fake;
  CollectingApp app(fake.github, "60");
  WebDriverSession& page = app.page();
  app.showDay(fake.today);
  // Read before the first run has ended, so it names the interval and no last run yet.
  EXPECT_EQ(app.text("job-status"), "Automatic collection every 60 min.");

  // Five seconds after start-up, then the page is rendered with the events.
  page.waitFor(
      "return document.getElementById('day-table').textContent.includes('#12 Retry uploads');",
      20s);
  // The table and the status are waited for separately, as the new rows don't prove that the
  // status has been updated.
  page.waitFor(
      "return document.getElementById('job-status').textContent.includes(' \u00b7 last ');");
  // The footer must name GitHub as synced and show no source as failed, though GitLab and Jira
  // have no account here.
  EXPECT_NE(app.text("app").find("github: synced"), std::string::npos);
  EXPECT_EQ(app.text("app").find("(failed)"), std::string::npos);
}

}  // namespace
}  // namespace vetrolog::test
