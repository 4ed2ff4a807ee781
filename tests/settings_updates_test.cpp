// The Updates sub-page of the settings page: the installed version, the check
// and install buttons and the status text, following the update manager.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "support/day_fixture.h"
#include "support/scripted_updater.h"
#include "support/shown_page.h"
#include "ui/settings/settings_page.h"
#include "update/update_manager.h"

namespace vetrolog::ui::settings {
namespace {

using namespace std::chrono_literals;
using update::UpdateStatus;

struct UpdatesPageTest : ::testing::Test {
  test::DayContext app;
  std::shared_ptr<test::ScriptedUpdater> updater = std::make_shared<test::ScriptedUpdater>();
  update::UpdateManager manager{app.loop, app.jobs, updater, "2.4.0", [] {}};
  std::unique_ptr<SettingsPage> page;
  test::ShownPage shown{app.view};

  UpdatesPageTest() {
    app.context.updates = &manager;
    page = std::make_unique<SettingsPage>(app.context);
    page->load("updates", [this](PageLoad loaded) {
      if (loaded.error) std::rethrow_exception(loaded.error);
      loaded.render(app.view, "app");
    });
  }
  void click(const std::string& action) {
    EXPECT_TRUE(page->handle(ActionEvent{.action = action}));
  }
  void settle() {
    ASSERT_TRUE(
        app.loop.runUntil([&] { return manager.state().status != UpdateStatus::checking; }, 5s));
  }
  std::string status() { return shown.text("update-result").value_or("(no status)"); }
  bool checkDisabled() { return shown.attribute("update-check", "disabled").has_value(); }
  bool installShown() { return !shown.attribute("update-install", "hidden").has_value(); }
};

TEST_F(UpdatesPageTest, ChecksOnRequestAndFollowsTheState) {
  EXPECT_EQ(shown.attribute("settings-panel", "data-page"), "updates");
  EXPECT_EQ(shown.text("installed-version"), "2.4.0");
  EXPECT_EQ(status(), "");
  EXPECT_FALSE(checkDisabled());
  EXPECT_FALSE(installShown());

  click("update-check");
  EXPECT_EQ(status(), "Checking for updates…");
  EXPECT_TRUE(checkDisabled());
  settle();
  EXPECT_EQ(status(), "Version 2.5.0 is available.");
  EXPECT_FALSE(checkDisabled());
  EXPECT_TRUE(installShown());
  EXPECT_EQ(shown.text("update-install"), "Update and restart");

  updater->setFound(std::nullopt);
  click("update-check");
  settle();
  EXPECT_EQ(status(), "You have the latest version.");
  EXPECT_TRUE(shown.hasClass("update-result", "ok"));
  EXPECT_FALSE(installShown());

  updater->setFailure("HTTP 503 from updates.example: busy");
  click("update-check");
  settle();
  EXPECT_EQ(status(), "Could not check for updates: HTTP 503 from updates.example: busy");
  EXPECT_TRUE(shown.hasClass("update-result", "failed"));
  EXPECT_FALSE(installShown());
}

TEST_F(UpdatesPageTest, InstallingDuringABackfillShowsTheRefusal) {
  click("update-check");
  settle();
  core::JobLease backfill = app.jobs.acquire("backfill");
  click("update-install");
  EXPECT_EQ(status(),
            "The update failed: Wait for the backfill in progress to finish, then try again.");
  EXPECT_TRUE(shown.hasClass("update-result", "failed"));
  EXPECT_TRUE(installShown());
  EXPECT_EQ(updater->installs, 0);
  // Another page is shown: the state goes on without drawing here.
  page->leave();
  app.view.clear();
  backfill.release();
  EXPECT_FALSE(page->handle(ActionEvent{.action = "update-check"}));
  manager.check();
  settle();
  EXPECT_TRUE(app.view.commands().empty());
}

}  // namespace
}  // namespace vetrolog::ui::settings
