#include "app/application.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "store/database.h"
#include "store/migrations.h"
#include "support/memory_secret_store.h"
#include "support/recording_view.h"
#include "support/scripted_updater.h"
#include "support/temp_dir.h"
#include "support/virtual_loop.h"

namespace vetrolog::app {
namespace {

using namespace std::chrono;
using core::Json;

struct ApplicationTest : ::testing::Test {
  test::TempDir dir;
  test::VirtualLoop loop;
  test::RecordingView view;
  std::shared_ptr<test::MemorySecretStore> secrets = std::make_shared<test::MemorySecretStore>();
  std::vector<std::string> opened;
  bool openFails = false;

  void SetUp() override {
    core::setClock([] { return sys_days{year{2025} / October / 3} + 14h; });
  }
  void TearDown() override { core::setClock({}); }

  Platform platform(std::filesystem::path configDir) {
    Platform services;
    services.loop = &loop;
    services.view = &view;
    services.configDir = std::move(configDir);
    services.secrets = secrets;
    services.openUrl = [this](const std::string& url) {
      if (openFails) throw std::runtime_error("no browser");
      opened.push_back(url);
    };
    return services;
  }

  std::filesystem::path goodDir() const { return dir.path() / "config" / "com.vetrolog.desktop"; }

  static std::string ready(const std::string& hash) {
    return Json{{"type", "ready"}, {"hash", hash}, {"storage", Json::object()}}.dump();
  }
  static std::string hashChange(const std::string& hash) {
    return Json{{"type", "hashchange"}, {"hash", hash}}.dump();
  }
};

TEST_F(ApplicationTest, StartsOnAGoodConfigurationDirectory) {
  Application app(platform(goodDir()));
  EXPECT_TRUE(view.commands().empty());  // nothing before the page is ready
  app.onPageMessage(ready("#/settings/jira"));
  loop.runUntilIdle();

  auto db = store::Database::open(goodDir() / "vetrolog.db");
  EXPECT_EQ(db.select("SELECT name FROM schema_migrations")[0].text("name"),
            "2026_10_23_000001_create_tables");
  EXPECT_EQ(db.select("SELECT COUNT(*) AS n FROM sqlite_master WHERE type = 'table' AND name IN "
                      "('events', 'sync_states', 'tickets', 'work_items', 'settings')")[0]
                .integer("n"),
            5);

  const auto page = view.html("app");
  ASSERT_TRUE(page);
  EXPECT_NE(page->find("data-page=\"jira\""), std::string::npos) << *page;

  app.onPageMessage(hashChange("#/settings/unknown"));
  EXPECT_NE(view.html("app")->find("data-page=\"general\""), std::string::npos);

  app.onPageMessage(hashChange("#/?date=2024-05-01"));
  EXPECT_NE(view.html("app")->find("data-date=\"2024-05-01\""), std::string::npos)
      << *view.html("app");
  app.onPageMessage(hashChange("#/?date=2025-02-30"));
  EXPECT_NE(view.html("app")->find("data-date=\"2025-10-02\""), std::string::npos)
      << *view.html("app");
  app.onPageMessage(hashChange("settings/jira"));
  EXPECT_NE(view.html("app")->find("data-date=\"2025-10-02\""), std::string::npos);
  EXPECT_TRUE(view.ofType("toast").empty());
}

TEST_F(ApplicationTest, AnUnusableConfigurationDirectoryShowsOnlyTheFatalNotice) {
  // A file where the directory should be; its name needs escaping.
  const auto blocker = dir.path() / "R&D's <dir>";
  std::ofstream(blocker) << "x";
  Application app(platform(blocker / "com.vetrolog.desktop"));
  app.onPageMessage(ready("#/"));
  loop.runUntilIdle();

  ASSERT_EQ(view.commands().size(), 1U) << view.commands().front().dump();
  const std::string notice = *view.html("app");
  EXPECT_TRUE(notice.starts_with("<p class=\"notice\">Vetrolog could not start: Cannot create "))
      << notice;
  EXPECT_NE(notice.find("R&amp;D&#039;s &lt;dir&gt;"), std::string::npos) << notice;
  EXPECT_EQ(notice.find("<dir>"), std::string::npos);
  EXPECT_TRUE(notice.ends_with("</p>"));

  // Start-up failed before routes were followed: nothing further happens.
  app.onPageMessage(hashChange("#/settings"));
  app.onPageMessage(Json{{"type", "link"}, {"href", "https://example.com/"}}.dump());
  app.onPageMessage(Json{{"type", "key"}, {"key", "ArrowLeft"}}.dump());
  loop.runUntilIdle();
  EXPECT_EQ(view.commands().size(), 1U);
  EXPECT_TRUE(opened.empty());
}

TEST_F(ApplicationTest, AReloadAfterAFailedStartTriesAgain) {
  const auto blocker = dir.path() / "blocker";
  std::ofstream(blocker) << "x";
  Application app(platform(blocker / "com.vetrolog.desktop"));
  app.onPageMessage(ready("#/"));
  std::filesystem::remove(blocker);
  app.onPageMessage(ready("#/settings"));
  EXPECT_NE(view.html("app")->find("data-page=\"general\""), std::string::npos);
}

TEST_F(ApplicationTest, AReloadedPageHasNoDialogOpen) {
  Application app(platform(goodDir()));
  app.onPageMessage(ready("#/?date=2025-10-01"));
  app.onPageMessage(
      Json{{"type", "action"}, {"action", "manual-open"}, {"data", Json::object()}}.dump());
  const Json arrowLeft = {{"type", "key"}, {"key", "ArrowLeft"}, {"target", ""}};
  app.onPageMessage(arrowLeft.dump());
  EXPECT_TRUE(view.ofType("navigate").empty());  // the dialog holds the keys

  app.onPageMessage(ready("#/?date=2025-10-01"));
  app.onPageMessage(arrowLeft.dump());
  ASSERT_EQ(view.ofType("navigate").size(), 1U);
  EXPECT_EQ(view.ofType("navigate")[0]["hash"], "#/?date=2025-09-30");
}

TEST_F(ApplicationTest, WebLinksOpenInTheBrowserAndFailuresStayQuiet) {
  Application app(platform(goodDir()));
  app.onPageMessage(ready("#/"));
  const auto link = [&](const std::string& href) {
    app.onPageMessage(Json{{"type", "link"}, {"href", href}}.dump());
  };
  link("HTTPS://Example.com/a");
  link("http://example.com/b");
  link("#/settings");
  link("file:///etc/passwd");
  link("javascript:alert(1)");
  EXPECT_EQ(opened, (std::vector<std::string>{"HTTPS://Example.com/a", "http://example.com/b"}));

  view.clear();
  openFails = true;
  link("https://example.com/c");
  EXPECT_TRUE(view.commands().empty());
}

TEST_F(ApplicationTest, MalformedMessagesAreDropped) {
  Application app(platform(goodDir()));
  app.onPageMessage(ready("#/"));
  view.clear();
  for (const std::string message : {
           "not json",
           "[1, 2]",
           "{}",
           R"({"type": 7})",
           R"({"type": "launch-missiles"})",
           R"({"type": "hashchange"})",
           R"({"type": "hashchange", "hash": 5})",
           R"({"type": "link", "href": null})",
           R"({"type": "action"})",
           R"({"type": "action", "action": "x", "data": {"id": 5}})",
           R"({"type": "key", "key": "ArrowLeft", "ctrl": "yes"})",
           R"({"type": "submit", "fields": {}})",
           R"({"type": "error"})",
       }) {
    app.onPageMessage(message);
  }
  loop.runUntilIdle();
  EXPECT_TRUE(view.commands().empty());
  // Still running: a good message works.
  app.onPageMessage(hashChange("#/settings/github"));
  EXPECT_NE(view.html("app")->find("data-page=\"github\""), std::string::npos);
}

TEST_F(ApplicationTest, AMissingElementReportedAfterARenderShowsTheNotice) {
  Application app(platform(goodDir()));
  app.onPageMessage(ready("#/"));
  app.onPageMessage(
      Json{{"type", "error"}, {"message", "#day-picker is missing from the page"}}.dump());
  EXPECT_EQ(*view.html("app"),
            "<p class=\"notice\">Something went wrong: #day-picker is missing from the page</p>");

  // After the user acted, an error no longer belongs to the render.
  app.onPageMessage(hashChange("#/"));
  app.onPageMessage(Json{{"type", "key"}, {"key", "Escape"}}.dump());
  const auto shown = view.html("app");
  app.onPageMessage(Json{{"type", "error"}, {"message", "#toast is missing from the page"}}.dump());
  EXPECT_EQ(view.html("app"), shown);
}

TEST(Application, NeedsAViewAndALoop) {
  EXPECT_THROW(Application(Platform{}), std::invalid_argument);
}

}  // namespace
}  // namespace vetrolog::app

namespace vetrolog::app {
namespace {

TEST_F(ApplicationTest, AfterTheFirstRenderTheUpdateBarIsAttachedAndACheckMade) {
  for (const bool startFails : {false, true}) {
    const auto blocker = dir.path() / "blocker";
    std::ofstream(blocker) << "x";
    auto updater = std::make_shared<test::ScriptedUpdater>();
    Platform services = platform(startFails ? blocker / "c" : goodDir());
    services.updater = updater;
    Application app(std::move(services));
    view.clear();
    app.onPageMessage(ready("#/"));
    ASSERT_TRUE(loop.runUntil([&] { return updater->checks > 0 || startFails; }, 5s));
    loop.runUntilIdle();
    if (startFails) {
      EXPECT_EQ(updater->checks, 0);
      EXPECT_FALSE(view.html("update-bar").has_value());
      continue;
    }
    ASSERT_TRUE(loop.runUntil([&] { return view.html("update-bar").has_value(); }, 5s));
    EXPECT_NE(view.html("update-bar")->find("Vetrolog 2.5.0 is available"), std::string::npos);
    EXPECT_EQ(updater->checks, 1);
    // Six hours on, the next silent check.
    loop.advance(6h);
    ASSERT_TRUE(loop.runUntil([&] { return updater->checks == 2; }, 5s));
    // The bar's buttons reach the bar.
    app.onPageMessage(
        Json{{"type", "action"}, {"action", "update-bar"}, {"data", {{"value", "later"}}}}.dump());
    const auto hidden = view.ofType("attr").back();
    EXPECT_EQ(hidden["id"], "update-bar");
    EXPECT_EQ(hidden["value"], "");
  }
}

}  // namespace
}  // namespace vetrolog::app

namespace vetrolog::app {
namespace {

constexpr const char* kFirstMigration = "2026_10_23_000001_create_tables";

// A database as the first release left it.
std::filesystem::path olderDatabase(const std::filesystem::path& configDir) {
  std::filesystem::create_directories(configDir);
  const auto file = configDir / "vetrolog.db";
  auto db = store::Database::open(file);
  store::runMigrations(db, kFirstMigration);
  return file;
}

std::int64_t migrationsRecorded(const std::filesystem::path& file) {
  auto db = store::Database::open(file);
  return db.select("SELECT COUNT(*) AS n FROM schema_migrations")[0].integer("n");
}

// Another program that writes to the database holds its write lock until
// let go: the upgrade waits for it meanwhile.
class WriteLockHolder {
 public:
  explicit WriteLockHolder(const std::filesystem::path& file) : db_(store::Database::open(file)) {
    db_.execute("BEGIN IMMEDIATE");
  }
  void letGo() { db_.execute("COMMIT"); }

 private:
  store::Database db_;
};

TEST_F(ApplicationTest, AnOlderDatabaseIsUpgradedWhileTheWindowStaysLiveAndSaysSo) {
  const auto file = olderDatabase(goodDir());
  WriteLockHolder writer(file);
  Application app(platform(goodDir()));
  app.onPageMessage(ready("#/?date=2025-10-01"));
  loop.runUntilIdle();
  // A short upgrade ends before anything is said.
  EXPECT_FALSE(view.html("app").has_value());
  loop.advance(300ms);
  const std::string notice =
      "<p class=\"notice\" role=\"status\">Updating the database for this version of Vetrolog. "
      "This happens once and can take a minute on a long history.</p>";
  EXPECT_EQ(view.html("app"), notice);

  // The page loaded again says it again at once; a route taken meanwhile is
  // the one shown after.
  app.onPageMessage(ready("#/?date=2025-09-30"));
  EXPECT_EQ(view.htmlHistory("app"), (std::vector<std::string>{notice, notice}));
  app.onPageMessage(hashChange("#/?date=2025-09-29"));
  app.onPageMessage(Json{{"type", "key"}, {"key", "ArrowLeft"}}.dump());
  loop.runUntilIdle();
  EXPECT_EQ(view.htmlHistory("app").size(), 2U);

  writer.letGo();
  ASSERT_TRUE(loop.runUntil(
      [&] {
        const auto page = view.html("app");
        return page && page->find("data-date=\"2025-09-29\"") != std::string::npos;
      },
      10s))
      << view.html("app").value_or("");
  EXPECT_EQ(migrationsRecorded(file), static_cast<std::int64_t>(store::MIGRATIONS.size()));
  EXPECT_TRUE(view.ofType("toast").empty());
}

TEST_F(ApplicationTest, AWindowClosedDuringTheUpgradeLeavesItWholeForTheNextStart) {
  const auto file = olderDatabase(goodDir());
  {
    std::optional<WriteLockHolder> writer(std::in_place, file);
    Application app(platform(goodDir()));
    app.onPageMessage(ready("#/"));
    // The other program lets go a moment after the window closed; the
    // upgrade then stops before its first statement instead of running on.
    std::jthread later([&] {
      std::this_thread::sleep_for(200ms);
      writer->letGo();
    });
  }
  EXPECT_EQ(migrationsRecorded(file), 1);

  view.clear();
  Application app(platform(goodDir()));
  app.onPageMessage(ready("#/?date=2025-10-01"));
  ASSERT_TRUE(loop.runUntil(
      [&] {
        const auto page = view.html("app");
        return page && page->find("data-date=\"2025-10-01\"") != std::string::npos;
      },
      10s));
  EXPECT_EQ(migrationsRecorded(file), static_cast<std::int64_t>(store::MIGRATIONS.size()));
}

}  // namespace
}  // namespace vetrolog::app
