/*
 * Drives an AutoCollector through timers, a worker thread and its status text, in virtual time.
 * The fixture builds it over a virtual loop, a database in a temporary directory, a job guard and
 * one scripted source, and records what comes back through the callbacks. A test arms the timer
 * with schedule(), moves clock and loop together with advance(), then calls finishRun() so that
 * the thread's result can reach the loop. The source runs on the run's thread while the test goes
 * on, so what changes during a run has to be atomic. The last test needs none of this and checks
 * how the interval setting is parsed.
 */
#include "collect/auto_collector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <semaphore>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "collect/sync_state.h"
#include "core/clock.h"
#include "core/job_guard.h"
#include "core/time.h"
#include "store/database.h"
#include "store/migrations.h"
#include "store/settings_record.h"
#include "support/memory_secret_store.h"
#include "support/scripted_collector.h"
#include "support/temp_dir.h"
#include "support/virtual_loop.h"

namespace vetrolog::collect {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// The collector is declared after the members its context is built from, so it would also be
// destroyed before them if TearDown() did not reset it explicitly.
struct AutoCollectorTest : ::testing::Test {
  // 16:00 in Paris.
  const system_clock::time_point start = sys_days{year{2025} / October / 3} + 14h;
  test::VirtualLoop loop{start};
  // What the run's thread reads as now: moved together with the loop's time.
  std::atomic<system_clock::time_point> clock{start};
  test::TempDir dir;
  store::Database db = store::Database::open(dir.path() / "vetrolog.db");
  store::Settings settings;
  core::JobGuard jobs;
  // Names the guard reported as jobs began, with nullopt for going idle. finishRun() counts the
  // names, so this listener must stay registered in every test that calls it.
  std::vector<std::optional<std::string>> jobChanges;
  int refreshes = 0;
  bool dialogOpen = false;
  bool settingsShown = false;
  // Read on the run's thread although it is a plain bool, so a test sets it before the run starts.
  // holdGithub is atomic because it is cleared while a run is in flight.
  bool githubFails = false;
  // While set, the run waits on its thread until the gate is released.
  std::atomic<bool> holdGithub = false;
  // One release in a test plus the four in TearDown() make at most five permits, within the limit
  // of eight.
  std::counting_semaphore<8> githubGate{0};
  // Runs that finishRun() has seen start.
  std::ptrdiff_t runsSeen = 0;
  std::shared_ptr<test::ScriptedSource> github =
      std::make_shared<test::ScriptedSource>("github", [this](const CollectWindow& window, int) {
        // The gate comes before the failure check, so a held run has neither failed nor returned
        // events yet.
        if (holdGithub) githubGate.acquire();
        if (githubFails) throw std::runtime_error("HTTP 401 from api.github.com: Bad credentials");
        return std::vector<CollectedEvent>{test::testEvent("github", "c1", window.start)};
      });
  std::optional<AutoCollector> collector;

  // The settings stay in the fixture and the context's lambda hands them out by reference, so a
  // test can change one and the collector sees it at its next look without being rebuilt.
  void SetUp() override {
    core::setClock([this] { return clock.load(); });
    store::runMigrations(db);
    settings.set("timezone", "Europe/Paris");
    settings.set("day_start", "00:00");
    settings.set("auto_collect_minutes", "30");
    settings.set("github.username", "octo");
    settings.set("github.token", "secret");
    jobs.onChange(
        [this](const std::optional<std::string>& current) { jobChanges.push_back(current); });
    collector.emplace(AutoCollectorContext{
        .loop = loop,
        .jobs = jobs,
        .db = db,
        .settings = [this]() -> const store::Settings& { return settings; },
        .refresh = [this] { ++refreshes; },
        .dialogOpen = [this] { return dialogOpen; },
        .settingsShown = [this] { return settingsShown; },
        .makeCollectors = test::scriptedCollectors({github}),
    });
  }
  // The order matters: clearing the flag keeps a source that has not reached the gate from
  // waiting, and the permits free one that already waits. Only then is the collector destroyed,
  // and the clock is replaced last because its lambda reads this fixture.
  void TearDown() override {
    holdGithub = false;
    githubGate.release(4);
    collector.reset();
    core::setClock({});
  }

  void advance(milliseconds by) {
    // The clock moves first, since a timer due inside loop.advance() may start a run that reads it
    // at once. That run sees the end of the step: advance(5s) from 14:00:00 UTC gives 14:00:05.
    clock = loop.now() + by;
    loop.advance(by);
  }
  // Lets the run that a timer started finish on its thread. A quick run may
  // have finished inside advance() already, since the loop runs what the
  // thread posts back as soon as it is there; so this looks for the job that
  // the run took instead of a run still in flight.
  void finishRun() {
    const auto started =
        std::ranges::count(jobChanges, std::optional<std::string>(AutoCollector::kJobName));
    // The expected count goes up inside the assertion, so call this once for each run. A second
    // call without a new start would compare one start with two and fail.
    ASSERT_EQ(started, ++runsSeen) << "no new run started";
    ASSERT_TRUE(loop.runUntil([this] { return !collector->running(); }, 10s));
  }
  // A sync state as an earlier session left it.
  void ranAt(system_clock::time_point at) {
    // The clock is set back for the write, so that anything stamped from it carries the earlier
    // time too, and is then restored for the test.
    const auto saved = clock.load();
    clock = at;
    recordSyncState(db, "github", core::Instant::fromSystemTime(at));
    clock = saved;
  }
};

TEST_F(AutoCollectorTest, IsOffAtZeroAndArmsAtOnceWhenAnIntervalIsSaved) {
  settings.set("auto_collect_minutes", "0");
  collector->schedule();
  EXPECT_EQ(loop.pendingTimers(), 0U);
  EXPECT_EQ(collector->describe(), "Automatic collection off.");

  settings.set("auto_collect_minutes", "30");
  collector->schedule();
  EXPECT_EQ(loop.pendingTimers(), 1U);
  // With no recorded run there is nothing to count the interval from, so the first look comes
  // after the shortest wait of five seconds.
  EXPECT_EQ(loop.nextTimerIn(), 5s);
  EXPECT_EQ(collector->describe(), "Automatic collection every 30 min.");

  // Scheduling again replaces the pending timer.
  collector->schedule();
  EXPECT_EQ(loop.pendingTimers(), 1U);
}

TEST_F(AutoCollectorTest, TheNextRunFollowsTheNewestRecordedRunButNeverBeforeFiveSeconds) {
  settings.set("auto_collect_minutes", "60");
  // With a run at 14:00 and a 60 minute interval the next was due at 15:00, an hour ago, so the
  // wait falls back to five seconds.
  ranAt(start - 2h);
  collector->schedule();
  EXPECT_EQ(loop.nextTimerIn(), 5s);

  // The newer run counts: 15:50 plus 60 minutes is 16:50, which is 50 minutes after 16:00.
  ranAt(start - 10min);
  collector->schedule();
  EXPECT_EQ(loop.nextTimerIn(), 50min);
}

TEST_F(AutoCollectorTest, ARunCollectsRendersAgainAndSchedulesTheNext) {
  collector->schedule();
  advance(5s);
  finishRun();

  EXPECT_EQ(github->calls().size(), 1U);
  // One name and one nullopt: the run took the guard once and gave it back.
  EXPECT_EQ(jobChanges,
            (std::vector<std::optional<std::string>>{"automatic collection", std::nullopt}));
  EXPECT_EQ(refreshes, 1);
  // The run happened at 14:00:05 UTC. The description shows it in the configured zone without
  // seconds, while the row below keeps UTC.
  EXPECT_EQ(collector->describe(), "Automatic collection every 30 min \u00b7 last 16:00.");
  const auto row = db.select("SELECT synced_until, last_error FROM sync_states");
  ASSERT_EQ(row.size(), 1U);
  EXPECT_EQ(row[0].text("synced_until"), "2025-10-03 14:00:05");
  EXPECT_TRUE(row[0].isNull("last_error"));
  EXPECT_EQ(loop.nextTimerIn(), 30min);

  // The second run starts where the first ended, less the day of overlap.
  advance(30min);
  finishRun();
  ASSERT_EQ(github->calls().size(), 2U);
  EXPECT_EQ(github->calls()[1].start, core::fromStoredTime("2025-10-02 14:00:05"));
  EXPECT_EQ(refreshes, 2);
}

TEST_F(AutoCollectorTest, AFailedRunIsDescribedAsFailed) {
  githubFails = true;
  collector->schedule();
  advance(5s);
  finishRun();
  EXPECT_EQ(collector->describe(), "Automatic collection every 30 min \u00b7 last 16:00 (failed).");
  const auto row = db.select("SELECT last_error FROM sync_states WHERE source = 'github'");
  EXPECT_EQ(row.at(0).text("last_error"), "HTTP 401 from api.github.com: Bad credentials");
  // A failure does not shorten the wait: the next attempt comes a full interval later, as after a
  // good run.
  EXPECT_EQ(loop.nextTimerIn(), 30min);
}

TEST_F(AutoCollectorTest, AnOpenDialogOrASettingsPageIsNotRenderedAgain) {
  // What the status line shows as the guard goes idle, which stays without a re-render.
  std::vector<std::string> statusLine;
  // This listener is added beside the one from SetUp(), which finishRun() still depends on.
  jobs.onChange([&](const std::optional<std::string>& current) {
    // Whoever draws the status line at this moment must already get the new time, so the collector
    // has to update its description before the guard reports idle.
    if (!current) statusLine.push_back(collector->describe());
  });
  dialogOpen = true;
  collector->schedule();
  advance(5s);
  finishRun();
  EXPECT_EQ(refreshes, 0);
  EXPECT_THAT(statusLine,
              ::testing::ElementsAre("Automatic collection every 30 min \u00b7 last 16:00."));

  // The dialog is closed again so that the settings page alone has to hold back the refresh.
  dialogOpen = false;
  settingsShown = true;
  advance(30min);
  finishRun();
  EXPECT_EQ(refreshes, 0);
  // The description still moved on: the next render shows it.
  EXPECT_EQ(collector->describe(), "Automatic collection every 30 min \u00b7 last 16:30.");
}

TEST_F(AutoCollectorTest, WithoutAConfiguredSourceItOnlyLooksAgain) {
  // A token of blanks counts as no token, so the source is not configured.
  settings.set("github.token", "  ");
  collector->schedule();
  for (int i = 0; i < 3; ++i) {
    advance(5s);
    EXPECT_FALSE(collector->running());
    // No run was recorded, so the wait stays at five seconds and never grows to the interval.
    // These looks neither take the guard nor change the description.
    EXPECT_EQ(loop.nextTimerIn(), 5s);
  }
  EXPECT_TRUE(jobChanges.empty());
  EXPECT_TRUE(github->calls().empty());
  EXPECT_EQ(collector->describe(), "Automatic collection every 30 min.");

  // Configuring the source is picked up at the next look.
  settings.set("github.token", "secret");
  advance(5s);
  finishRun();
  EXPECT_EQ(github->calls().size(), 1U);
}

TEST_F(AutoCollectorTest, TokensLockedAtStartAreReadAgainByTheRunWithoutAPrompt) {
  auto secrets = std::make_shared<test::MemorySecretStore>();
  secrets->write("github.token", "ghp_behind_the_lock");
  secrets->setLocked(true);
  settings.set("github.token", "");
  // A blank token alone starts no run, as the previous test shows. Naming the key as locked makes
  // the run go ahead, so that it can read the store again.
  std::set<std::string> locked{"github.token"};
  std::vector<std::string> tokensUsed;
  const CollectorFactory scripted = test::scriptedCollectors({github});
  // emplace() destroys the collector from SetUp() before building this one, so a single collector
  // uses the loop and the guard.
  collector.emplace(AutoCollectorContext{
      .loop = loop,
      .jobs = jobs,
      .db = db,
      .settings = [this]() -> const store::Settings& { return settings; },
      .secrets = secrets,
      .lockedSecrets = [&] { return locked; },
      .secretsReread =
          [&](const store::Settings& read, const std::set<std::string>& stillLocked) {
            // Copies just the keys that were locked before and are not any more. In the first run
            // the key is still locked and nothing is copied; in the second its value moves into
            // the settings. The old set is needed for this comparison, so it is replaced after the
            // loop.
            for (const std::string& key : locked) {
              if (!stillLocked.contains(key)) settings.set(key, read.get(key));
            }
            locked = stillLocked;
          },
      .refresh = [this] { ++refreshes; },
      .dialogOpen = [] { return false; },
      .settingsShown = [] { return false; },
      .makeCollectors =
          [&](const store::Settings& used, store::Database& runDb,
              std::shared_ptr<store::SecretStore> runSecrets, SourceNotice notice) {
            // Records the token the run really worked with, which may differ from the one in the
            // settings when the run started.
            tokensUsed.push_back(used.get("github.token"));
            return scripted(used, runDb, std::move(runSecrets), std::move(notice));
          },
  });
  collector->schedule();
  advance(5s);
  finishRun();
  // Still locked: nobody was asked, and nothing changed.
  EXPECT_EQ(secrets->unlockCalls(), 0);
  EXPECT_EQ(locked, std::set<std::string>{"github.token"});
  EXPECT_EQ(tokensUsed, std::vector<std::string>{""});

  // The user unlocked the keyring meanwhile: the next run has the token.
  secrets->setLocked(false);
  advance(30min);
  finishRun();
  EXPECT_EQ(secrets->unlockCalls(), 0);
  EXPECT_TRUE(locked.empty());
  EXPECT_EQ(settings.get("github.token"), "ghp_behind_the_lock");
  EXPECT_EQ(tokensUsed, (std::vector<std::string>{"", "ghp_behind_the_lock"}));
}

TEST_F(AutoCollectorTest, WaitsInStepsOfAMinuteWhileAnotherJobRuns) {
  std::optional<core::JobLease> backfill = jobs.acquire("backfill");
  collector->schedule();
  // The lease refuses the looks at 16:00:05 and 16:01:05. It is gone by the third at 16:02:05,
  // which is why the description ends in 16:02.
  advance(5s);
  EXPECT_FALSE(collector->running());
  EXPECT_EQ(loop.nextTimerIn(), 1min);
  advance(1min);
  EXPECT_FALSE(collector->running());
  EXPECT_EQ(loop.nextTimerIn(), 1min);
  EXPECT_TRUE(github->calls().empty());

  backfill.reset();
  advance(1min);
  finishRun();
  EXPECT_EQ(github->calls().size(), 1U);
  EXPECT_EQ(collector->describe(), "Automatic collection every 30 min \u00b7 last 16:02.");
}

TEST_F(AutoCollectorTest, SavingDuringARunKeepsOneTimer) {
  holdGithub = true;
  collector->schedule();
  advance(5s);
  ASSERT_TRUE(collector->running());
  // A save while the run goes on re-schedules; the finished run schedules again.
  collector->schedule();
  EXPECT_EQ(loop.pendingTimers(), 1U);
  holdGithub = false;
  // A single permit is enough, because this run asks the source once.
  githubGate.release();
  finishRun();
  EXPECT_EQ(loop.pendingTimers(), 1U);
  EXPECT_EQ(loop.nextTimerIn(), 30min);
}

TEST(AutoCollectMinutes, ReadsTheSettingAsWholeMinutes) {
  // The whole text must be a finite number: "10m" gives 0, not 10. Fractions are cut, so "2.9" is
  // 2 and "0.5" is 0, and negative values become 0 as well. Zero means off, so unusable text turns
  // automatic collection off.
  const std::vector<std::pair<std::string, int>> cases{
      {"30", 30}, {" 15 ", 15}, {"2.9", 2}, {"1e2", 100}, {"0", 0},   {"-5", 0},
      {"", 0},    {"abc", 0},   {"10m", 0}, {"nan", 0},   {"inf", 0}, {"0.5", 0},
  };
  for (const auto& [text, minutes] : cases) EXPECT_EQ(autoCollectMinutes(text), minutes) << text;
}

}  // namespace
}  // namespace vetrolog::collect
