// The terminal commands, run as the real executable on a real database in a
// home of their own, with no display.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/job_guard.h"
#include "core/json.h"
#include "core/time.h"
#include "shell/app_info.h"
#include "shell/secret_service.h"
#include "store/database.h"
#include "store/migrations.h"
#include "store/settings.h"
#include "support/app_process.h"
#include "support/fake_github.h"
#include "support/secret_scope.h"
#include "support/temp_dir.h"

namespace vetrolog::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kToken = "command-github-token";

struct CommandRun {
  int status = -1;
  std::string out;
  std::string err;
};

class CommandHome {
 public:
  CommandHome() {
    fs::create_directories(configDir());
    store::Database db = database();
    store::runMigrations(db);
    db.execute("INSERT INTO settings (key, value) VALUES ('timezone', 'UTC')");
  }

  // The program's user folders and secrets are this home's, and it has no display.
  EnvironmentChanges environmentOf() const {
    EnvironmentChanges environment = userDirsUnder(dir_.path());
    environment["DISPLAY"] = std::nullopt;
    environment["WAYLAND_DISPLAY"] = std::nullopt;
    environment["VETROLOG_SECRET_SCOPE"] = secrets_.name();
    return environment;
  }
  shell::SecretServiceStore secrets() const { return secrets_.store(); }

  fs::path configDir() const { return dir_.path() / "config" / "com.vetrolog.desktop"; }
  store::Database database() const { return store::Database::open(configDir() / "vetrolog.db"); }

  CommandRun run(std::vector<std::string> arguments, EnvironmentChanges extra = {}) const {
    arguments.insert(arguments.begin(), VETROLOG_BINARY);
    EnvironmentChanges environment = environmentOf();
    for (auto& [name, value] : extra) environment[name] = value;
    ChildProcess child(arguments, environment);
    const std::optional<int> status = child.waitForExit(20s);
    if (!status) child.stop();
    return {status.value_or(-1), child.standardOutput(), child.standardError()};
  }

 private:
  TempDir dir_;
  SecretScope secrets_{"com.vetrolog.test.command"};
};

void insertEvent(store::Database& db, const std::string& id, const std::string& at,
                 const std::string& title, const std::string& source = "gitlab",
                 const std::string& type = "comment",
                 std::optional<std::string> ref = std::nullopt) {
  db.execute(
      "INSERT INTO events (source, external_id, type, occurred_at, title, ref) VALUES (?, ?, ?, "
      "?, ?, ?)",
      {source, id, type, at, title, ref ? store::Value(*ref) : store::kNull});
}

TEST(CommandLine, BadArgumentsGetOneLineAndStatusTwo) {
  CommandHome home;
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"bogus"}, "vetrolog: unknown command \"bogus\" (see vetrolog --help).\n"},
      // Options the window does not take get the same answer, not a window.
      {{"--bogus"}, "vetrolog: unknown option \"--bogus\" (see vetrolog --help).\n"},
      {{"-v"}, "vetrolog: unknown option \"-v\" (see vetrolog --help).\n"},
      {{"--automation", "--verbose"},
       "vetrolog: unknown option \"--verbose\" (see vetrolog --help).\n"},
      {{"day", "2025-13-01"},
       "vetrolog day: Invalid date \"2025-13-01\": use YYYY-MM-DD, today or yesterday.\n"},
      {{"day", "today", "yesterday"}, "vetrolog day: give one day at most.\n"},
      {{"day", "--color"}, "vetrolog day: unknown option \"--color\" for day.\n"},
      {{"search"}, "vetrolog search: give the words to search for.\n"},
      {{"collect", "--source"}, "vetrolog collect: --source needs a value.\n"},
      {{"collect", "--source", "svn"},
       "vetrolog collect: unknown source \"svn\": use github, gitlab, jira or teams.\n"},
      {{"collect", "2025-01-05", "2025-01-02"},
       "vetrolog collect: The end day must be on or after the start day.\n"},
      // Refused before the keyring is read, like any other bad day.
      {{"backfill", "2025-01-05", "2025-01-02"},
       "vetrolog backfill: The newest day is before the oldest one.\n"},
      {{"backfill", "2025-01-05", "2999-01-01"},
       "vetrolog backfill: The newest day cannot be after today.\n"},
      {{"backfill", "2999-01-01"}, "vetrolog backfill: The oldest day cannot be after today.\n"},
  };
  for (const auto& [arguments, message] : cases) {
    const CommandRun run = home.run(arguments);
    EXPECT_EQ(run.status, 2) << arguments.front();
    EXPECT_EQ(run.err, message) << arguments.front();
    EXPECT_EQ(run.out, "") << arguments.front();
  }
}

TEST(CommandLine, HelpNamesEveryCommandAndEachCommandExplainsItself) {
  CommandHome home;
  const CommandRun overall = home.run({"--help"});
  EXPECT_EQ(overall.status, 0);
  for (const char* usage : {"day [DAY] [--json]", "search TEXT...", "collect [DAY | FROM TO]"}) {
    EXPECT_THAT(overall.out, HasSubstr(usage));
  }
  const CommandRun day = home.run({"day", "--help"});
  EXPECT_EQ(day.status, 0);
  EXPECT_THAT(day.out, HasSubstr("Usage: vetrolog day [DAY] [--json]"));
  EXPECT_THAT(day.out, HasSubstr("DAY is YYYY-MM-DD"));
  // Search takes no day, so its help does not explain one.
  const CommandRun search = home.run({"search", "--help"});
  EXPECT_EQ(search.status, 0);
  EXPECT_THAT(search.out, Not(HasSubstr("DAY")));
  const CommandRun version = home.run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, fmt::format("Vetrolog {}\n", shell::APP_VERSION));
}

TEST(CommandLine, DayPrintsTheTimelineAlignedOrAsJson) {
  CommandHome home;
  {
    store::Database db = home.database();
    insertEvent(db, "1", "2025-10-03 09:05:00", "Review the parser", "gitlab", "comment", "KOMB-7");
    insertEvent(db, "2", "2025-10-03 11:30:00", "Ship the release", "github", "pr_merged");
    insertEvent(db, "3", "2025-10-04 08:00:00", "Next day");
  }
  const CommandRun text = home.run({"day", "2025-10-03"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out,
            "09:05  gitlab  comment    KOMB-7  Review the parser\n"
            "11:30  github  pr merged          Ship the release\n");

  const CommandRun json = home.run({"day", "2025-10-03", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  const core::Json document = core::Json::parse(json.out);
  EXPECT_EQ(document["day"], "2025-10-03");
  ASSERT_EQ(document["rows"].size(), 2U);
  EXPECT_EQ(document["rows"][0]["ticket"], "KOMB-7");
  EXPECT_EQ(document["rows"][1]["title"], "Ship the release");

  const CommandRun empty = home.run({"day", "2025-10-05"});
  EXPECT_EQ(empty.out, "Nothing was recorded on 2025-10-05.\n");
}

TEST(CommandLine, SearchPrintsHitsOfAllDaysNewestFirst) {
  CommandHome home;
  {
    store::Database db = home.database();
    insertEvent(db, "1", "2025-10-03 09:05:00", "Fix the café menu", "gitlab", "comment", "KOMB-7");
    insertEvent(db, "2", "2025-11-20 14:00:00", "Cafe <b>opening</b>", "github", "commit");
    insertEvent(db, "3", "2025-11-21 14:00:00", "Unrelated", "github", "commit");
  }
  const CommandRun run = home.run({"search", "cafe"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "2025-11-20  14:00  github  Cafe <b>opening</b>\n"
            "2025-10-03  09:05  gitlab  KOMB-7  Fix the café menu\n");
  EXPECT_EQ(home.run({"search", "nothing", "here"}).out, "No event holds \"nothing here\".\n");
}

// A GitHub account in the settings, its token in the session's Secret Service.
void setUpGitHub(const CommandHome& home, const FakeGitHub& github) {
  store::Database db = home.database();
  shell::SecretServiceStore secrets = home.secrets();
  store::Settings settings = store::loadSettings(db, secrets);
  settings.set("github.username", github.username());
  settings.set("github.token", kToken);
  store::saveSettings(db, secrets, settings);
}

TEST(CommandLine, CollectPrintsTheRunsLinesAndItsStatusFollowsFailure) {
  CommandHome home;
  FakeGitHub github("octo");
  github.requireToken(kToken);
  const std::string yesterday = core::formatDay(core::activityToday("UTC").minusDays(1));
  github.setCommits({{{"sha", "4b825dc642cb6eb9a060e54bf8d69288fbee4904"},
                      {"html_url", github.url() + "/acme/app/commit/4b825dc"},
                      {"commit",
                       {{"message", "Retry the upload"},
                        {"author", {{"name", "Octo"}, {"date", yesterday + "T10:00:00Z"}}}}},
                      {"repository", {{"full_name", "acme/app"}}}}});
  setUpGitHub(home, github);
  const EnvironmentChanges services = {{"VETROLOG_GITHUB_API_URL", github.url()},
                                       {"VETROLOG_GITHUB_WEB_URL", github.url()}};

  const CommandRun ok = home.run({"collect", "yesterday", "--source", "github"}, services);
  EXPECT_EQ(ok.status, 0) << ok.out << ok.err;
  EXPECT_EQ(ok.out.rfind("[github] 1 event(s) from " + yesterday + " 00:00 to ", 0), 0U) << ok.out;
  EXPECT_EQ(home.database().select("SELECT title FROM events")[0].text("title"),
            "Retry the upload");

  github.enqueue(FakeGitHub::Endpoint::commitSearch, FakeAnswer(500), 4);
  const CommandRun failed = home.run({"collect", yesterday}, services);
  EXPECT_EQ(failed.status, 1) << failed.out << failed.err;
  EXPECT_THAT(failed.out, HasSubstr("[github] "));
}

TEST(CommandLine, CollectingWithNoSourceSetUpSaysWhereToSetOneUp) {
  CommandHome home;
  FakeGitHub github("octo");
  const std::string hint =
      "Set up a source first: run vetrolog without a command to open the window, then add your "
      "accounts on its Settings page.\n";
  struct Case {
    std::vector<std::string> words;
    bool gitHubSetUp;
    std::string out;
  };
  const std::vector<Case> cases{
      {{"collect"},
       false,
       "[github] not configured, skipped\n[gitlab] not configured, skipped\n"
       "[jira] not configured, skipped\n[teams] not configured, skipped\n" +
           hint},
      // The one source asked for is the one that is not set up.
      {{"collect", "--source", "jira"}, true, "[jira] not configured, skipped\n" + hint},
      {{"backfill", "yesterday", "--source", "gitlab"},
       true,
       "[gitlab] not configured, skipped\nNo configured source to collect.\n" + hint},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0] + " " + std::to_string(c.words.size()));
    if (c.gitHubSetUp) setUpGitHub(home, github);
    const CommandRun run = home.run(c.words);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
  }
}

TEST(CommandLine, WithoutASecretServiceCollectSaysSoInOneLine) {
  CommandHome home;
  const CommandRun run =
      home.run({"collect"}, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.rfind("vetrolog collect: the tokens are kept in the desktop's secret store, "
                          "which cannot be reached: ",
                          0),
            0U)
      << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_EQ(run.out, "");
}

TEST(CommandLine, BackfillStopsOnCtrlCBeforeTheNextDayWithTheResumeLine) {
  CommandHome home;
  FakeGitHub github("octo");
  github.requireToken(kToken);
  setUpGitHub(home, github);
  const core::Instant today = core::activityToday("UTC");
  const std::string oldest = core::formatDay(today.minusDays(4));
  const std::string newest = core::formatDay(today.minusDays(1));
  const std::string next = core::formatDay(today.minusDays(2));

  EnvironmentChanges environment = home.environmentOf();
  environment["VETROLOG_GITHUB_API_URL"] = github.url();
  environment["VETROLOG_GITHUB_WEB_URL"] = github.url();
  ChildProcess child(
      {VETROLOG_BINARY, "backfill", oldest, newest, "--source", "github", "--delay", "30"},
      environment);
  // The first day is done; the backfill waits out its pace.
  ASSERT_TRUE(child.waitForLine(
      [&](const std::string& line) { return line.starts_with(newest + "  github 0  (1/4)"); }, 20s))
      << child.standardOutput() << child.standardError();
  ::kill(child.pid(), SIGINT);
  EXPECT_EQ(child.waitForExit(10s), 1);
  EXPECT_THAT(child.standardOutput(), HasSubstr("Stopped before " + next +
                                                ": 1 day(s) collected. Resume with the newest "
                                                "day set to " +
                                                next + "."));
}

TEST(CommandLine, ALockedKeyringIsSaidInOneLineWithoutWaitingForAPrompt) {
  // A keyring of its own: this test locks it, and nothing can unlock it again.
  if (!inKeyringOfItsOwn()) return;
  CommandHome home;
  FakeGitHub github("octo");
  setUpGitHub(home, github);
  lockDefaultKeyring();

  const CommandRun run = home.run({"collect"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "vetrolog collect: the desktop's keyring is locked: unlock it, then try again.\n");
}

TEST(CommandLine, CollectRefusesWhileTheWindowRunsAJob) {
  CommandHome home;
  core::JobGuard window(home.configDir() / core::kJobLockFile);
  core::JobLease backfill = window.acquire("backfill");
  const CommandRun refused = home.run({"collect"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "vetrolog collect: Wait for the backfill in progress to finish, then try again.\n");
  EXPECT_EQ(refused.out, "");
}

}  // namespace
}  // namespace vetrolog::test
