// The backfill over scripted sources and a real SQLite file, with a fixed
// clock that the sources and the pace waits move forward: no real waiting.

#include "collect/backfill.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/http_client.h"
#include "core/time.h"
#include "shell/curl_transport.h"
#include "support/day_fixture.h"
#include "support/fake_jira.h"
#include "support/scripted_collector.h"

namespace vetrolog::collect {
namespace {

using namespace std::chrono_literals;
using core::CollectLog;
using Entry = CollectLog::Entry;
using Level = CollectLog::Level;

// Time stands still unless a source or a pace wait adds to now_, so the expected waits are exact.
// The mutex guards waits_ alone, and now_ is atomic, so both can be used from another thread than
// the test's.
class BackfillTest : public ::testing::Test {
 protected:
  // The pacing test calls this again between its cases. It resets the clock, the waits and the
  // settings, but leaves the database, log and onCall as they are.
  void SetUp() override {
    // Tuesday 5 November 2024, 12:00 UTC.
    now_ =
        core::Instant::fromLocal({2024, 11, 5, 12, 0, 0, 0}, core::Zone::utc()).epochMilliseconds();
    core::setClock(
        [this] { return core::Instant::fromEpochMilliseconds(now_.load()).toSystemTime(); });
    waits_.clear();
    // Notes the wait and moves the clock by the same amount instead of sleeping. The stop token is
    // ignored, so a stop never shortens a wait here.
    core::setSleeper([this](std::int64_t ms, std::stop_token) {
      std::scoped_lock lock(mutex_);
      waits_.push_back(ms);
      now_ += ms;
    });
    // A copy, so what a test sets here does not reach app.context.
    settings_ = app.context.settings;
    settings_.set("timezone", "Europe/Paris");
  }
  // Both installed functions capture this, so they are replaced before the fixture is destroyed.
  void TearDown() override {
    core::setSleeper({});
    core::setClock({});
  }

  // A source whose every day takes `dayMs` and yields two events.
  std::shared_ptr<test::ScriptedSource> source(const std::string& name, std::int64_t dayMs = 0,
                                               bool configured = true) {
    const auto events = test::eventsPerWindow(name, 2);
    return std::make_shared<test::ScriptedSource>(
        name,
        [this, events, dayMs, name](const CollectWindow& window, int call) {
          // The time passes before onCall and the events, so the day has already cost dayMs when
          // the backfill works out its pace.
          now_ += dayMs;
          // Looked up at the time of the call, so a test may set or replace onCall after building
          // the source. Left empty, it is skipped.
          if (onCall) onCall(name, call);
          return events(window, call);
        },
        configured);
  }

  bool run(const BackfillRequest& request,
           std::vector<std::shared_ptr<test::ScriptedSource>> sources) {
    return run(request, std::move(sources), log);
  }
  bool run(const BackfillRequest& request,
           std::vector<std::shared_ptr<test::ScriptedSource>> sources, CollectLog& into) {
    // Built anew for each run from the settings as they stand, so a test changes settings_ before
    // calling run().
    const RunContext context{settings_, app.db, {}, test::scriptedCollectors(std::move(sources))};
    return runBackfill(context, request, into);
  }
  std::vector<std::int64_t> waits() {
    std::scoped_lock lock(mutex_);
    return waits_;
  }
  std::int64_t storedEvents() {
    return app.db.select("SELECT COUNT(*) AS n FROM events").at(0).integer("n");
  }

  test::DayContext app;
  store::Settings settings_;
  CollectLog log;
  // Calls are numbered from 0, so call 1 is the second day a source collects.
  std::function<void(const std::string& source, int call)> onCall;

 private:
  std::atomic<std::int64_t> now_{0};
  std::mutex mutex_;
  std::vector<std::int64_t> waits_;
};

TEST_F(BackfillTest, OctoberInParisIsThirtyOneDaysNewestFirstThoughOneLastsTwentyFiveHours) {
  const auto github = source("github");
  EXPECT_TRUE(run({.since = "2024-10-01", .until = "2024-10-31", .delay = 0}, {github}));

  const std::vector<Entry> lines = log.lines();
  // One opening line, 31 days and one closing line. The day lines start at index 1 with the newest
  // day, so lines[3] is the third one, 29 October.
  ASSERT_EQ(lines.size(), 33u);
  EXPECT_EQ(
      lines.front(),
      (Entry{Level::info, "Collecting 31 day(s) from 2024-10-31 back to 2024-10-01: github"}));
  EXPECT_EQ(lines[3], (Entry{Level::line, "2024-10-29  github 2  (3/31)"}));
  EXPECT_EQ(lines.back(), (Entry{Level::info, "Done: 31 day(s) collected."}));

  const std::vector<CollectWindow> windows = github->calls();
  ASSERT_EQ(windows.size(), 31u);
  // Day bounds are written in UTC because the windows are instants. Paris midnight is 23:00 UTC of
  // the day before in winter time and 22:00 in summer time.
  const auto utc = [](int month, int day, int hour) {
    return core::Instant::fromLocal({2024, month, day, hour, 0, 0, 0}, core::Zone::utc());
  };
  // 31 October lies wholly in winter time, so both ends are at 23:00. Index 4 is four days
  // earlier, 27 October: it begins at 22:00 and ends at 23:00, which makes 25 hours. 1 October has
  // both ends at 22:00.
  EXPECT_EQ(windows.front(), (CollectWindow{utc(10, 30, 23), utc(10, 31, 23)}));
  // 27 October, the day the clocks go back.
  EXPECT_EQ(windows[4], (CollectWindow{utc(10, 26, 22), utc(10, 27, 23)}));
  EXPECT_EQ(windows.back(), (CollectWindow{utc(9, 30, 22), utc(10, 1, 22)}));
  // Two events for each of the 31 windows.
  EXPECT_EQ(storedEvents(), 62);
}

TEST_F(BackfillTest, TheDaysArePacedOnlyWhenGitHubIsAmongTheSources) {
  struct Case {
    std::string name;
    std::vector<std::string> sources;
    // In seconds, while the waits are in milliseconds. Without a value the backfill uses its own
    // default pace.
    std::optional<double> delay;
    std::vector<std::int64_t> waits;
  };
  // The wait is what is left of the pace after the time the day took. With 1.0 s and a day of 500
  // ms that is 500 ms; the default leaves 1600 ms, so it is 2100 ms. A pace of 0.4 s is already
  // used up, and zero or less means no wait at all.
  const std::vector<Case> cases{
      {"github, default pace", {"github"}, std::nullopt, {1600, 1600}},
      {"github and gitlab", {"github", "gitlab"}, 1.0, {500, 500}},
      {"without github", {"gitlab"}, std::nullopt, {}},
      {"no pace", {"github"}, 0, {}},
      {"negative pace", {"github"}, -2, {}},
      {"a pace the day already took", {"github"}, 0.4, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Run by hand between cases, so that the waits of one case are not counted in the next.
    TearDown();
    SetUp();
    // Each day takes 0.5 s, spent in whichever source comes first.
    EXPECT_TRUE(
        run({.since = "2024-11-03", .until = "2024-11-04", .sources = c.sources, .delay = c.delay},
            {source("github", 500), source("gitlab", 0)}));
    EXPECT_EQ(waits(), c.waits);
  }
}

TEST_F(BackfillTest, AStopLetsTheDayInProgressFinishAndNamesTheDayToResumeFrom) {
  struct Case {
    // Numbered from 0: 1 is the second day, 30 October, and 2 is the last, 29 October.
    int stopDuringCall;
    bool ok;
    std::vector<Entry> tail;
  };
  // The stop is looked at between days. After call 1 there is still 29 October to do, so the run
  // reports where to resume and returns false. After call 2 nothing is left, so the same request
  // changes nothing and the run counts as complete.
  const std::vector<Case> cases{
      {1,
       false,
       {{Level::line, "2024-10-30  github 2  (2/3)"},
        {Level::warn,
         "Stopped before 2024-10-29: 2 day(s) collected. Resume with the newest day set to "
         "2024-10-29."}}},
      // During the oldest day the backfill simply ends.
      {2,
       true,
       {{Level::line, "2024-10-29  github 2  (3/3)"}, {Level::info, "Done: 3 day(s) collected."}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stopDuringCall);
    std::stop_source stop;
    CollectLog lines;
    // The request comes from inside the source, in the middle of a day, and the day line expected
    // in the tail shows that this day was still stored and counted.
    onCall = [&](const std::string&, int call) {
      if (call == c.stopDuringCall) stop.request_stop();
    };
    const auto github = source("github");
    EXPECT_EQ(
        run({.since = "2024-10-29", .until = "2024-10-31", .delay = 0, .signal = stop.get_token()},
            {github}, lines),
        c.ok);
    const std::vector<Entry> written = lines.lines();
    ASSERT_GE(written.size(), 2u);
    EXPECT_EQ(std::vector<Entry>(written.end() - 2, written.end()), c.tail);
    // Two calls or three: no further day was begun after the stop.
    EXPECT_EQ(github->calls().size(), static_cast<std::size_t>(c.stopDuringCall + 1));
  }
}

TEST_F(BackfillTest, AFailingSourceStopsTheBackfillAndKeepsWhatWasStored) {
  const auto github = source("github");
  const auto gitlab =
      std::make_shared<test::ScriptedSource>("gitlab", [](const CollectWindow& window, int call) {
        // Call 1 is the second day, so 31 October succeeds and 30 October fails after github has
        // already delivered its part.
        if (call == 1) throw std::runtime_error("HTTP 502 from gitlab.example");
        return test::eventsPerWindow("gitlab", 1)(window, call);
      });
  EXPECT_FALSE(run({.since = "2024-10-01", .until = "2024-10-31", .delay = 0}, {github, gitlab}));
  const std::vector<Entry> lines = log.lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], (Entry{Level::line, "2024-10-31  github 2  gitlab 1  (1/31)"}));
  EXPECT_EQ(lines[2],
            (Entry{Level::error, "Stopped on 2024-10-30 (gitlab): HTTP 502 from gitlab.example"}));
  // The day to resume from is the failing one itself, since gitlab's part of it is missing. Just
  // the completed day is counted as collected.
  EXPECT_EQ(lines[3], (Entry{Level::line,
                             "1 day(s) collected before the problem. After fixing it, resume with "
                             "the newest day set to 2024-10-30."}));
  // The first day whole, and GitHub's part of the failing one.
  EXPECT_EQ(storedEvents(), 5);
}

TEST_F(BackfillTest, AFailingTicketLookUpAtTheEndIsOnlyAWarning) {
  test::FakeJira jira;
  jira.requireCredentials("mona@example.com", "jira-token");
  jira.enqueue(test::FakeJira::kIssue, test::FakeAnswer(503, R"({"errorMessages":["Busy"]})"), 4);
  settings_.set("jira.url", jira.url());
  settings_.set("jira.email", "mona@example.com");
  settings_.set("jira.token", "jira-token");
  // The fake Jira is reached through its URL, so this test needs a real transport, unlike the
  // scripted sources.
  core::setTransport(shell::curlTransport());
  const auto github =
      std::make_shared<test::ScriptedSource>("github", [](const CollectWindow& window, int) {
        CollectedEvent event = test::testEvent("github", "c1", window.start + 1h);
        // The reference gives the run a ticket to look up after the days are stored.
        event.ref = "KOMB-7";
        return std::vector<CollectedEvent>{event};
      });
  const bool ok = run({.since = "2024-11-04", .until = "2024-11-04", .delay = 0}, {github});
  // Taken out before the first assertion, because a failing ASSERT returns at once and would leave
  // the transport set for later tests.
  core::setTransport({});
  EXPECT_TRUE(ok) << log.text();
  const std::vector<Entry> lines = log.lines();
  // The opening line, the one day, the ticket warning and the closing line. The warning leaves the
  // result true, since the events themselves were stored.
  ASSERT_EQ(lines.size(), 4u) << log.text();
  EXPECT_EQ(lines[2].level, Level::warn);
  EXPECT_TRUE(lines[2].text.starts_with("[tickets] ")) << lines[2].text;
  EXPECT_EQ(lines[3], (Entry{Level::info, "Done: 1 day(s) collected."}));
}

TEST_F(BackfillTest, ARefusedRequestCollectsNothing) {
  struct Case {
    BackfillRequest request;
    std::vector<Entry> lines;
  };
  // The request is checked in full before anything is collected, and a refusal ends in one error
  // line. Sources that are known but not configured are first named in a warning, while "jira",
  // which the factory does not offer, gets none.
  const std::vector<Case> cases{
      {{.since = ""}, {{Level::error, "Invalid date \"\": use YYYY-MM-DD, today or yesterday."}}},
      {{.since = "1999-12-31", .until = "2000-01-02"},
       {{Level::error, R"(Invalid date "1999-12-31": days before 2000-01-01 cannot be named.)"}}},
      {{.since = "2024-10-05", .until = "2024-10-01"},
       {{Level::error, "The newest day is before the oldest one."}}},
      {{.since = "2024-11-01", .until = "2024-11-06"},
       {{Level::error, "The newest day cannot be after today."}}},
      // Today is 2024-11-05: an oldest day still to come is said as such.
      {{.since = "2024-11-07"}, {{Level::error, "The oldest day cannot be after today."}}},
      {{.since = "2024-11-01", .sources = {"jira"}},
       {{Level::error, "No configured source to collect."}}},
      {{.since = "2024-11-01", .sources = {"gitlab", "teams"}},
       {{Level::warn, "[gitlab] not configured, skipped"},
        {Level::warn, "[teams] not configured, skipped"},
        {Level::error, "No configured source to collect."}}},
  };
  for (const Case& c : cases) {
    // The last line is the error that refuses the request, so it names the case best.
    SCOPED_TRACE(c.lines.back().text);
    CollectLog refused;
    const auto github = source("github");
    const RunContext context{
        settings_,
        app.db,
        {},
        test::scriptedCollectors({github, source("gitlab", 0, false), source("teams", 0, false)})};
    EXPECT_FALSE(runBackfill(context, c.request, refused));
    EXPECT_EQ(refused.lines(), c.lines);
    // github is configured and at hand in every case, so no calls means that the refusal came
    // before collecting, not that there was nothing to run.
    EXPECT_TRUE(github->calls().empty());
  }
  EXPECT_EQ(storedEvents(), 0);
}

}  // namespace
}  // namespace vetrolog::collect
