// The settings page in the real program and window, driven through WebDriver
// like a user, against a fake GitHub on 127.0.0.1 and the test session's
// Secret Service. Each program keeps its secrets under a scope of its own.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "collect/service_addresses.h"
#include "core/json.h"
#include "core/time.h"
#include "shell/secret_service.h"
#include "store/settings.h"
#include "support/day_window_app.h"
#include "support/fake_github.h"
#include "support/secret_scope.h"

namespace vetrolog::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::Instant;
using core::Json;

constexpr const char* kToken = "ghp_settings-window-token";

std::string js(const std::string& text) {
  return Json(text).dump();
}

std::string githubTime(const Instant& at) {
  return at.toUtc().format("yyyy-MM-dd'T'HH:mm:ss'Z'");
}

// The program on the fake GitHub with a secret scope of its own.
struct SettingsWindow {
  explicit SettingsWindow(
      const FakeGitHub& github,
      const std::function<void(store::Database&, store::SecretStore&)>& seed = {},
      EnvironmentChanges environment = {})
      : app(
            [&](store::Database& db) {
              if (!seed) return;
              shell::SecretServiceStore secrets(scope.name());
              seed(db, secrets);
            },
            withServices(github, scope, std::move(environment))) {}

  static EnvironmentChanges withServices(const FakeGitHub& github, const SecretScope& scope,
                                         EnvironmentChanges environment) {
    environment[std::string(collect::kGitHubApiUrlVariable)] = github.url();
    environment[std::string(collect::kGitHubWebUrlVariable)] = github.url();
    environment["VETROLOG_SECRET_SCOPE"] = scope.name();
    return environment;
  }

  WebDriverSession& page() { return app.page(); }

  void showSettings(const std::string& id) {
    page().execute("window.location.hash = arguments[0];", Json::array({"#/settings/" + id}));
    waitForPanel(id);
  }
  void waitForPanel(const std::string& id) {
    page().waitFor(
        "const panel = document.getElementById('settings-panel');"
        " return panel !== null && panel.dataset.page === " +
        js(id) + ";");
  }
  std::string text(const std::string& id) {
    return page().execute(
        "const node = document.getElementById(arguments[0]);"
        " return node === null ? '(missing)' : node.textContent;",
        Json::array({id}));
  }
  void waitForText(const std::string& id, const std::string& expected,
                   std::chrono::milliseconds timeout = 15s) {
    page().waitFor("const node = document.getElementById(" + js(id) +
                       "); return node !== null && node.textContent === " + js(expected) + ";",
                   timeout);
  }
  void type(const std::string& id, const std::string& keys) {
    page().sendKeys(page().findElement("#" + id), keys);
  }
  void click(const std::string& selector) { page().click(page().findElement(selector)); }

  SecretScope scope{"com.vetrolog.test.settings"};
  DayWindowApp app;
};

std::string fileText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SettingsWindow, ASaveWaitingForTheWriteLockLeavesTheWindowLive) {
  FakeGitHub github("octo");
  SettingsWindow window(github);
  window.showSettings("github");
  window.type("set-github-username", "octo");
  store::Database db = window.app.openDatabase();
  // As a long collection holds it: the write lock, on a connection of its own.
  db.execute("BEGIN IMMEDIATE");
  window.click("#settings-save");
  window.waitForText("settings-result", "Saving\u2026");
  // Another sub-page opens at once while the save waits.
  const auto asked = std::chrono::steady_clock::now();
  window.click("#nav-jira");
  window.page().waitFor(
      "const panel = document.getElementById('settings-panel');"
      " return panel !== null && panel.dataset.page === 'jira';",
      3s);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1500ms);
  db.execute("COMMIT");
  window.waitForText("toast", "Settings saved.");
  EXPECT_EQ(
      db.select("SELECT value FROM settings WHERE key = 'github.username'").at(0).text("value"),
      "octo");
}

TEST(SettingsWindow, SetsUpGitHubFromNothingAndTestsTheConnectionWithoutFreezing) {
  FakeGitHub github("octo");
  github.requireToken(kToken);
  SettingsWindow window(github);
  window.showSettings("github");
  EXPECT_EQ(window.text("nav-marks-github"), "");

  window.type("set-github-username", "octo");
  window.type("set-github-token", kToken);
  window.waitForText("nav-marks-github", "\u2022");
  EXPECT_EQ(window.text("settings-result"), "Unsaved changes");
  window.click("#settings-save");
  window.waitForText("toast", "Settings saved.");
  window.waitForText("nav-marks-github", "\u2713");

  window.click("#test-github");
  window.waitForText("test-result-github", "Connected as octo.");
  EXPECT_EQ(
      window.page().execute("return document.getElementById('test-result-github').className;"),
      "result ok");

  // The token is in the Secret Service, and nowhere in the database files.
  EXPECT_EQ(window.scope.store().read("github.token"), kToken);
  const fs::path db = window.app.openDatabase().file();
  for (const fs::path& file : {db, fs::path(db.string() + "-wal")}) {
    SCOPED_TRACE(file.string());
    EXPECT_EQ(fileText(file).find(kToken), std::string::npos);
  }

  // A stalled GitHub leaves the window free: another sub-page shows at once.
  github.stallNext(FakeGitHub::Endpoint::user);
  window.click("#test-github");
  window.waitForText("test-result-github", "Testing\u2026");
  ASSERT_TRUE(github.waitForRequests(2, 10s));
  const auto clicked = std::chrono::steady_clock::now();
  window.click("#nav-jira");
  window.waitForPanel("jira");
  EXPECT_LT(std::chrono::steady_clock::now() - clicked, 1500ms);
  github.releaseStalls();
}

TEST(SettingsWindow, AHostThatCannotBeFoundIsSaidWithinTheNarrowWindow) {
  FakeGitHub github("octo");
  SettingsWindow window(github);
  window.app.page().setWindowRect(700, 900);
  window.showSettings("gitlab");
  // A label longer than 63 bytes: the resolver refuses it without asking a name server.
  const std::string host = std::string(70, 'a') + ".example";
  window.type("set-gitlab-url", "https://" + host);
  window.type("set-gitlab-token", "glpat-settings-window-token");
  window.click("#test-gitlab");
  window.waitForText("test-result-gitlab", "Could not find the host " + host + ".");
  // The one long word breaks: nothing runs out of the panel or the window.
  EXPECT_EQ(window.app.page().execute(
                "const panel = document.getElementById('settings-panel').getBoundingClientRect();"
                " const result = document.getElementById('test-result-gitlab')"
                "   .getBoundingClientRect();"
                " return [result.right <= panel.right,"
                "   document.documentElement.scrollWidth <= innerWidth];"),
            Json::array({true, true}));
}

TEST(SettingsWindow, AnUnsavedJiraEditSurvivesAVisitToTheDayPage) {
  FakeGitHub github("octo");
  SettingsWindow window(github);
  window.showSettings("jira");
  window.type("set-jira-url", "https://acme.atlassian.net");
  window.waitForText("nav-marks-jira", "\u2022");
  // The token field hides what is typed until Show is pressed.
  window.type("set-jira-token", "jira-secret");
  EXPECT_EQ(window.page().execute("return document.getElementById('set-jira-token').type;"),
            "password");
  window.click("#set-jira-token-show");
  window.waitForText("set-jira-token-show", "Hide");
  EXPECT_EQ(window.page().execute("return document.getElementById('set-jira-token').type;"),
            "text");
  window.click("#set-jira-token-show");
  window.waitForText("set-jira-token-show", "Show");

  window.click("#settings-back");
  window.page().waitFor("return document.querySelector('#app h1[data-date]') !== null;");
  window.page().execute("window.location.hash = '#/settings';");
  window.waitForPanel("general");
  EXPECT_EQ(window.text("nav-marks-jira"), "\u2022");
  window.click("#nav-jira");
  window.waitForPanel("jira");
  EXPECT_EQ(window.page().execute("return document.getElementById('set-jira-url').value;"),
            "https://acme.atlassian.net");
  EXPECT_EQ(window.text("settings-result"), "Unsaved changes");
  store::Database db = window.app.openDatabase();
  shell::SecretServiceStore secrets = window.scope.store();
  EXPECT_EQ(store::getSetting(db, secrets, "jira.url"), std::nullopt);
}

// Three days of commits on the fake, one a day up to today (UTC).
void seedThreeDays(FakeGitHub& github, const std::string& token) {
  github.requireToken(token);
  const Instant today = core::activityToday("UTC");
  const Instant now = Instant::now();
  std::vector<Json> commits;
  for (int back = 0; back < 3; ++back) {
    const Instant at = back == 0 ? today + (now - today) / 2 : today.minusDays(back) + 10h;
    commits.push_back({{"sha", "a1b2c3d4e5f6a7b8c9d0a1b2c3d4e5f6a7b8c9d" + std::to_string(back)},
                       {"html_url", github.url() + "/acme/app/commit/" + std::to_string(back)},
                       {"commit",
                        {{"message", "Backfilled work " + std::to_string(back)},
                         {"author", {{"name", "Octo"}, {"date", githubTime(at)}}}}},
                       {"repository", {{"full_name", "acme/app"}}}});
  }
  github.setCommits(commits);
}

void withGitHubAccount(store::Database& db, store::SecretStore& secrets) {
  store::Settings settings = store::defaultSettings();
  settings.set("timezone", "UTC");
  settings.set("auto_collect_minutes", "0");
  settings.set("github.username", "octo");
  settings.set("github.token", kToken);
  store::saveSettings(db, secrets, settings);
}

TEST(SettingsWindow, ABackfillShowsItsLinesWhileRunningAndAfterLeavingAndComingBack) {
  FakeGitHub github("octo");
  seedThreeDays(github, kToken);
  SettingsWindow window(github, withGitHubAccount);
  WebDriverSession& page = window.page();
  window.showSettings("backfill");
  const std::string today = core::formatDay(core::activityToday("UTC"));
  const std::string oldest = core::formatDay(core::activityToday("UTC").minusDays(2));
  EXPECT_EQ(page.execute("return [document.getElementById('backfill-until').value,"
                         " document.getElementById('backfill-until').max,"
                         " document.getElementById('backfill-source-github').checked,"
                         " document.getElementById('backfill-source-gitlab').checked,"
                         " document.getElementById('backfill-output').hidden];"),
            Json::array({today, today, true, false, true}));

  page.execute("document.getElementById('backfill-since').value = arguments[0];",
               Json::array({oldest}));
  window.type("backfill-delay", "\ue003\ue003\ue0031");  // backspaces, then 1 s a day
  window.click("#backfill-start");
  page.waitFor("return document.getElementById('backfill-output').textContent.includes('(1/3)');");
  EXPECT_EQ(page.execute("return [document.getElementById('backfill-start').disabled,"
                         " document.getElementById('backfill-stop').hidden];"),
            Json::array({true, false}));

  window.click("#nav-database");
  window.waitForPanel("database");
  window.click("#nav-backfill");
  window.waitForPanel("backfill");
  EXPECT_NE(window.text("backfill-output")
                .find("Collecting 3 day(s) from " + today + " back to " + oldest + ": github"),
            std::string::npos);
  page.waitFor(
      "return document.getElementById('backfill-output').textContent.includes('Done: 3 day(s)');",
      20s);
  const std::string output = window.text("backfill-output");
  EXPECT_NE(output.find(today + "  github 1  (1/3)"), std::string::npos) << output;
  EXPECT_NE(output.find(oldest + "  github 1  (3/3)"), std::string::npos) << output;
  EXPECT_EQ(page.execute("return [document.getElementById('backfill-start').disabled,"
                         " document.getElementById('backfill-stop').hidden,"
                         " document.getElementById('backfill-output').classList.contains('failed')"
                         "];"),
            Json::array({false, true, false}));

  window.app.showDay("#/?date=" + oldest, oldest);
  EXPECT_NE(window.text("day-table").find("Backfilled work 2"), std::string::npos);
}

TEST(SettingsWindow, ABackfillStartedWhileACollectionRunsShowsTheRefusal) {
  FakeGitHub github("octo");
  seedThreeDays(github, kToken);
  github.setServiceDelay(4s);
  SettingsWindow window(github, withGitHubAccount);
  WebDriverSession& page = window.page();
  const std::string today = core::formatDay(core::activityToday("UTC"));
  window.app.showDay("#/?date=" + today, today);
  window.click("#collect-open");
  page.waitFor("return document.getElementById('collect-dialog').open;");
  window.click("#collect-run");
  ASSERT_TRUE(github.waitForRequests(1, 10s));
  page.sendKeys(page.findElement("#from"), "\ue00c");
  page.waitFor("return !document.getElementById('collect-dialog').open;");

  window.showSettings("backfill");
  window.click("#backfill-start");
  window.waitForText("backfill-output",
                     "Wait for the collection in progress to finish, then try again.");
  EXPECT_EQ(page.execute("return [document.getElementById('backfill-output').classList.contains("
                         "'failed'), document.getElementById('backfill-start').disabled];"),
            Json::array({true, false}));
}

TEST(SettingsWindowPicture, ScreenshotsOfEverySubPageInBothThemes) {
  const PrivateDisplay display;
  FakeGitHub github("octo");
  SettingsWindow window(github, withGitHubAccount, {{"DISPLAY", display.name()}});
  WebDriverSession& page = window.page();
  for (const char* theme : {"light", "dark"}) {
    for (const char* id :
         {"general", "github", "gitlab", "jira", "teams", "backfill", "database"}) {
      window.showSettings(id);
      page.execute("document.documentElement.setAttribute('data-theme', arguments[0]);",
                   Json::array({theme}));
      page.executeAsync(
          "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(done));");
      const fs::path file =
          testArtifactsDir() / (std::string("settings-") + id + "-" + theme + ".png");
      fs::remove(file);
      window.app.screenshotWindow(file);
      EXPECT_GT(fs::file_size(file), 10'000u) << file;
    }
  }

  // A refused save, made from the keyboard: Enter in the field submits.
  window.showSettings("general");
  window.type("set-auto-collect-minutes", "\ue003\ue0032000\ue007");
  window.waitForText("set-auto-collect-minutes-message",
                     "A number of minutes between 0 (off) and 1440.");
  EXPECT_EQ(window.text("settings-result"), "Not saved: see the fields in red.");
  EXPECT_EQ(page.execute("return document.getElementById('set-auto-collect-minutes').value;"),
            "2000");
}

}  // namespace
}  // namespace vetrolog::test
