#include "update/update_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "shell/curl_transport.h"
#include "support/fake_update_server.h"
#include "support/scripted_updater.h"
#include "support/signing_key.h"
#include "support/temp_dir.h"
#include "support/virtual_loop.h"
#include "update/feed_updater.h"

namespace vetrolog::update {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::FakeAnswer;

Update version250() {
  return Update{.version = "2.5.0", .currentVersion = "2.4.0", .body = "Faster start."};
}

using ScriptedUpdater = test::ScriptedUpdater;

// The manager on a virtual loop, with every state it passed through.
struct Manager {
  test::VirtualLoop loop;
  core::JobGuard jobs;
  std::vector<UpdateState> states;
  std::vector<std::optional<std::string>> jobAtRestart;
  bool restartFails = false;
  std::unique_ptr<UpdateManager> manager;

  explicit Manager(std::shared_ptr<Updater> updater) {
    manager = std::make_unique<UpdateManager>(loop, jobs, std::move(updater), "2.4.0", [this] {
      jobAtRestart.push_back(jobs.current());
      if (restartFails) throw std::runtime_error("Could not restart Vetrolog from /x: gone");
    });
    manager->onChange([this](const UpdateState& state) { states.push_back(state); });
  }

  void settle(UpdateStatus until) {
    ASSERT_TRUE(loop.runUntil([&] { return manager->state().status == until; }, 10s))
        << statusName(manager->state().status);
  }
  void settleAway(UpdateStatus from) {
    ASSERT_TRUE(loop.runUntil([&] { return manager->state().status != from; }, 10s));
  }
  std::vector<std::optional<int>> percents() const {
    std::vector<std::optional<int>> seen;
    for (const UpdateState& state : states) {
      if (state.status == UpdateStatus::downloading) seen.push_back(state.percent);
    }
    return seen;
  }
};

struct CheckCase {
  const char* what;
  FakeAnswer answer;
  bool silent;
  UpdateStatus status;
  StatusView view;
};

TEST(UpdateManager, ChecksAgainstTheFeed) {
  const auto feed = [](const std::string& version, const std::string& date) {
    return FakeAnswer(200, test::feedDocument(version, {{"linux-x86_64-deb", "http://x/p", "c2ln"}},
                                              "Notes", date)
                               .dump());
  };
  const std::string ok = "2026-12-01T10:00:00Z";
  const std::vector<CheckCase> cases = {
      {"newer",
       feed("v2.5.0", ok),
       false,
       UpdateStatus::available,
       {"Version 2.5.0 is available.", std::nullopt, true}},
      {"the same",
       feed("2.4.0", ok),
       false,
       UpdateStatus::latest,
       {"You have the latest version.", true, false}},
      {"no content",
       FakeAnswer(204),
       false,
       UpdateStatus::latest,
       {"You have the latest version.", true, false}},
      {"bad pub_date",
       feed("2.5.0", "1 December"),
       false,
       UpdateStatus::failed,
       {"Could not check for updates: The update feed's pub_date \"1 December\" is not an RFC "
        "3339 date-time.",
        false, false}},
      {"bad pub_date, silent",
       feed("2.5.0", "1 December"),
       true,
       UpdateStatus::idle,
       {"", std::nullopt, false}},
      {"server error, silent",
       FakeAnswer(500, "down", "text/plain"),
       true,
       UpdateStatus::idle,
       {"", std::nullopt, false}},
  };
  for (const CheckCase& c : cases) {
    test::FakeUpdateServer server;
    server.answerFeed(c.answer);
    test::TempDir downloads;
    auto updater = std::make_shared<FeedUpdater>(FeedUpdaterConfig{.endpoint = server.feedUrl(),
                                                                   .currentVersion = "2.4.0",
                                                                   .packageKind = "deb",
                                                                   .downloadDir = downloads.path()},
                                                 shell::curlTransport(),
                                                 [](const fs::path&) { FAIL() << "installed"; });
    Manager m(updater);
    m.manager->check(c.silent);
    EXPECT_EQ(m.manager->state().status, UpdateStatus::checking) << c.what;
    EXPECT_EQ(statusView(m.manager->state()).text, "Checking for updates…");
    // A second check while one runs does nothing.
    m.manager->check(c.silent);
    m.settleAway(UpdateStatus::checking);
    EXPECT_EQ(m.manager->state().status, c.status) << c.what;
    EXPECT_EQ(statusView(m.manager->state()), c.view)
        << c.what << ": " << statusView(m.manager->state()).text;
    EXPECT_EQ(server.feedRequests(), 1U) << c.what;
    EXPECT_EQ(m.states.size(), 2U) << c.what;
    EXPECT_FALSE(m.manager->state().status == UpdateStatus::failed && m.manager->state().update);
  }
}

TEST(UpdateManager, ShowsTheDownloadInPercentWhenTheSizeIsKnown) {
  EXPECT_EQ(downloadPercent(333, 1000), 33);
  EXPECT_EQ(downloadPercent(666, 1000), 67);
  EXPECT_EQ(downloadPercent(1000, 1000), 100);
  EXPECT_EQ(downloadPercent(1, 200), 1);  // half rounds up
  EXPECT_EQ(downloadPercent(5000, 1000), 100);
  EXPECT_EQ(downloadPercent(5, 0), std::nullopt);

  struct Case {
    std::optional<std::uint64_t> total;
    std::vector<std::optional<int>> percents;
    std::string lastText;
  };
  for (const Case& c : std::vector<Case>{
           {1000, {std::nullopt, 33, 67, 100}, "Downloading version 2.5.0… 100%"},
           {std::nullopt,
            {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
            "Downloading version 2.5.0…"},
       }) {
    auto updater = std::make_shared<ScriptedUpdater>();
    updater->events = {DownloadStarted{c.total}, DownloadProgress{333}, DownloadProgress{333},
                       DownloadProgress{334}, DownloadFinished{}};
    Manager m(updater);
    m.manager->check();
    m.settle(UpdateStatus::available);
    m.manager->install();
    EXPECT_EQ(m.manager->state().status, UpdateStatus::downloading);
    EXPECT_EQ(m.jobs.current(), "update");
    m.settleAway(UpdateStatus::downloading);
    EXPECT_EQ(m.percents(), c.percents);
    std::string lastDownloading;
    for (const UpdateState& state : m.states) {
      if (state.status == UpdateStatus::downloading) lastDownloading = statusView(state).text;
    }
    EXPECT_EQ(lastDownloading, c.lastText);
    ASSERT_TRUE(m.loop.runUntil([&] { return !m.jobAtRestart.empty(); }, 10s));
    // Installing was shown, then the guard let go, then the restart came.
    EXPECT_EQ(m.manager->state().status, UpdateStatus::failed);  // the restart here returns
    const auto installing = std::find_if(m.states.begin(), m.states.end(), [](const auto& s) {
      return s.status == UpdateStatus::installing;
    });
    ASSERT_NE(installing, m.states.end());
    EXPECT_EQ(statusView(*installing).text,
              "Installing version 2.5.0: Vetrolog restarts in a moment.");
    EXPECT_EQ(m.jobAtRestart, (std::vector<std::optional<std::string>>{std::nullopt}));
  }
}

TEST(UpdateManager, ARefusedOrFailedInstallationOffersToTryAgain) {
  // Another job holds the guard.
  {
    auto updater = std::make_shared<ScriptedUpdater>();
    Manager m(updater);
    m.manager->check();
    m.settle(UpdateStatus::available);
    core::JobLease backfill = m.jobs.acquire("backfill");
    m.manager->install();
    EXPECT_EQ(m.manager->state().status, UpdateStatus::failed);
    EXPECT_EQ(statusView(m.manager->state()),
              (StatusView{"The update failed: Wait for the backfill in progress to finish, then "
                          "try again.",
                          false, true}));
    EXPECT_EQ(m.manager->state().update, version250());
    EXPECT_EQ(m.jobs.current(), "backfill");
    EXPECT_EQ(updater->installs, 0);
    // Once the backfill is over, "Try again" installs.
    backfill.release();
    m.manager->install();
    EXPECT_EQ(m.manager->state().status, UpdateStatus::downloading);
    ASSERT_TRUE(m.loop.runUntil([&] { return !m.jobAtRestart.empty(); }, 10s));
    EXPECT_EQ(updater->installs, 1);
  }
  // The restart fails: the guard is already free.
  {
    auto updater = std::make_shared<ScriptedUpdater>();
    updater->events = {DownloadStarted{}, DownloadFinished{}};
    Manager m(updater);
    m.restartFails = true;
    m.manager->check();
    m.settle(UpdateStatus::available);
    m.manager->install();
    m.settle(UpdateStatus::failed);
    EXPECT_EQ(m.manager->state().message,
              "The update failed: Could not restart Vetrolog from /x: gone");
    EXPECT_TRUE(statusView(m.manager->state()).canInstall);
    EXPECT_EQ(m.jobs.current(), std::nullopt);
  }
}

TEST(UpdateManager, ABadPackageFailsTheInstallationAndIsNeverInstalled) {
  test::FakeUpdateServer server;
  test::SigningKey key;
  test::TempDir downloads;
  const std::string package(4000, 'p');
  std::string tampered = package;
  tampered[10] = 'X';
  server.publish(test::feedDocument(
      "2.5.0", {{"linux-x86_64-deb", server.servePackage("p.deb", tampered), key.sign(package)}}));
  int installed = 0;
  auto updater =
      std::make_shared<FeedUpdater>(FeedUpdaterConfig{.endpoint = server.feedUrl(),
                                                      .publicKey = key.publicKeyBase64(),
                                                      .currentVersion = "2.4.0",
                                                      .packageKind = "deb",
                                                      .downloadDir = downloads.path()},
                                    shell::curlTransport(), [&](const fs::path&) { ++installed; });
  Manager m(updater);
  m.manager->check();
  m.settle(UpdateStatus::available);
  m.manager->install();
  m.settle(UpdateStatus::failed);
  EXPECT_EQ(
      statusView(m.manager->state()),
      (StatusView{"The update failed: The package does not match its signature.", false, true}));
  EXPECT_EQ(installed, 0);
  EXPECT_TRUE(m.jobAtRestart.empty());
  EXPECT_EQ(m.jobs.current(), std::nullopt);
  EXPECT_EQ(m.percents().back(), 100);
}

TEST(UpdateManager, WatchesAtOnceAndEverySixHours) {
  auto updater = std::make_shared<ScriptedUpdater>();
  updater->setFound(std::nullopt);
  Manager m(updater);
  m.manager->watch();
  m.manager->watch();  // once is enough
  m.settle(UpdateStatus::latest);
  EXPECT_EQ(updater->checks, 1);
  m.loop.advance(6h - 1s);
  m.loop.runUntilIdle();
  EXPECT_EQ(updater->checks, 1);
  m.loop.advance(1s);
  m.settle(UpdateStatus::latest);
  EXPECT_EQ(updater->checks, 2);
  m.loop.advance(6h);
  m.settle(UpdateStatus::latest);
  EXPECT_EQ(updater->checks, 3);
  EXPECT_EQ(m.loop.pendingTimers(), 1U);

  // A removed listener hears nothing more.
  int heard = 0;
  const auto remove = m.manager->onChange([&](const UpdateState&) { ++heard; });
  m.manager->check();
  m.settle(UpdateStatus::latest);
  EXPECT_EQ(heard, 2);
  remove();
  remove();
  m.manager->check();
  m.settle(UpdateStatus::latest);
  EXPECT_EQ(heard, 2);
}

}  // namespace
}  // namespace vetrolog::update
