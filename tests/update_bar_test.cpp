#include "ui/update_bar.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/recording_view.h"
#include "support/scripted_updater.h"
#include "support/virtual_loop.h"

namespace vetrolog::ui {
namespace {

using namespace std::chrono_literals;
using update::Update;
using update::UpdateState;
using update::UpdateStatus;

Update withNotes(std::optional<std::string> notes) {
  return Update{.version = "2.5.0", .currentVersion = "2.4.0", .body = std::move(notes)};
}

struct MarkupCase {
  const char* what;
  UpdateState state;
  std::vector<std::string> present;
  std::vector<std::string> absent;
};

TEST(UpdateBar, ShowsTheUpdateItsStatusNotesAndButtons) {
  const std::vector<MarkupCase> cases = {
      {"available, notes escaped and trimmed",
       {UpdateStatus::available, withNotes("  <b>Faster</b> & \"safer\"\nsecond line\n\n ")},
       {"<strong>Vetrolog 2.5.0 is available</strong>",
        "<span class=\"muted\">(you have 2.4.0)</span>",
        "<summary>What's new</summary><div class=\"update-notes\">&lt;b&gt;Faster&lt;/b&gt; &amp; "
        "&quot;safer&quot;\nsecond line</div>",
        "data-value=\"later\">Later</button>",
        "data-value=\"install\">Update and restart</button>"},
       {"update-status", "<b>"}},
      {"blank notes",
       {UpdateStatus::available, withNotes(" \n\t ")},
       {"Update and restart"},
       {"What's new"}},
      {"no notes", {UpdateStatus::available, withNotes(std::nullopt)}, {"Later"}, {"What's new"}},
      {"downloading",
       {UpdateStatus::downloading, withNotes("n"), 42},
       {"<span class=\"update-status\">Downloading version 2.5.0… 42%</span>"},
       {"update-actions", "Later"}},
      {"installing",
       {UpdateStatus::installing, withNotes("n")},
       {"Installing version 2.5.0: Vetrolog restarts in a moment."},
       {"update-actions"}},
      {"failed installation",
       {UpdateStatus::failed, withNotes("n"), std::nullopt, "The update failed: <gone>"},
       {"<span class=\"update-status failed\">The update failed: &lt;gone&gt;</span>",
        "data-value=\"install\">Try again</button>", "Later"},
       {"Update and restart"}},
  };
  for (const MarkupCase& c : cases) {
    const std::string markup = updateBarMarkup(c.state).str();
    for (const std::string& piece : c.present) {
      EXPECT_NE(markup.find(piece), std::string::npos) << c.what << ": " << piece << "\n" << markup;
    }
    for (const std::string& piece : c.absent) {
      EXPECT_EQ(markup.find(piece), std::string::npos) << c.what << ": " << piece << "\n" << markup;
    }
  }
  EXPECT_TRUE(updateBarMarkup({UpdateStatus::latest}).empty());
}

// The bar attached to a manager over a scripted updater.
struct Bar {
  test::VirtualLoop loop;
  core::JobGuard jobs;
  std::shared_ptr<test::ScriptedUpdater> updater = std::make_shared<test::ScriptedUpdater>();
  update::UpdateManager manager{loop, jobs, updater, "2.4.0", [] {}};
  test::RecordingView view;
  UpdateBar bar{view, manager};

  void check() {
    manager.check(true);
    ASSERT_TRUE(
        loop.runUntil([&] { return manager.state().status != UpdateStatus::checking; }, 5s));
  }
  // Whether the latest command left the bar shown.
  bool shown() const {
    for (auto it = view.commands().rbegin(); it != view.commands().rend(); ++it) {
      if ((*it)["type"] == "attr" && (*it)["id"] == "update-bar" && (*it)["name"] == "hidden") {
        return (*it)["value"].is_null();
      }
    }
    return false;
  }
  bool click(const std::string& value) {
    return bar.handle(ActionEvent{"update-bar", {{"value", value}}, ""});
  }
};

TEST(UpdateBar, LaterPutsOffThatVersionOnly) {
  Bar b;
  EXPECT_FALSE(b.shown());  // idle at attachment
  b.check();
  EXPECT_TRUE(b.shown());
  EXPECT_NE(b.view.html("update-bar")->find("Vetrolog 2.5.0 is available"), std::string::npos);

  EXPECT_TRUE(b.click("later"));
  EXPECT_FALSE(b.shown());
  // The next silent check finds the same version: it stays put off.
  b.check();
  EXPECT_EQ(b.manager.state().status, UpdateStatus::available);
  EXPECT_FALSE(b.shown());
  // A different version shows again.
  b.updater->setFound(Update{.version = "2.6.0", .currentVersion = "2.4.0"});
  b.check();
  EXPECT_TRUE(b.shown());
  EXPECT_NE(b.view.html("update-bar")->find("Vetrolog 2.6.0 is available"), std::string::npos);
  // Other pages' clicks are not the bar's.
  EXPECT_FALSE(b.bar.handle(ActionEvent{"collect-cancel", {}, ""}));
}

TEST(UpdateBar, InstallingDuringABackfillShowsTheRefusalAndTryAgain) {
  Bar b;
  b.check();
  core::JobLease backfill = b.jobs.acquire("backfill");
  EXPECT_TRUE(b.click("install"));
  EXPECT_TRUE(b.shown());
  const std::string markup = *b.view.html("update-bar");
  EXPECT_NE(markup.find("<span class=\"update-status failed\">The update failed: Wait for the "
                        "backfill in progress to finish, then try again.</span>"),
            std::string::npos)
      << markup;
  EXPECT_NE(markup.find(">Try again</button>"), std::string::npos) << markup;
  EXPECT_EQ(b.updater->installs, 0);
}

}  // namespace
}  // namespace vetrolog::ui
