/*
 * Runs the collect dialog against a recorded page. Events go in through handle() as the page would
 * send them, and PageState replays the commands sent to the view to find out what the page shows.
 * Two scripted sources stand behind the dialog: github answers at once, and gitlab can be held at
 * a gate so that a test can look at the page in the middle of a run. Log lines and the end of a
 * run arrive through the virtual loop, so a test has to drive the loop before it can see them.
 * Refreshes and guard changes are recorded to tell a run that collected from one that was refused.
 */
#include "ui/collect_dialog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <semaphore>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/job_guard.h"
#include "core/time.h"
#include "store/database.h"
#include "support/day_fixture.h"
#include "support/memory_secret_store.h"
#include "support/recording_view.h"
#include "support/scripted_collector.h"
#include "support/shown_page.h"
#include "support/virtual_loop.h"

namespace vetrolog::ui {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using core::Json;

// What the page shows after the commands so far: the elements' text,
// attributes, classes, field values and open dialogs.
struct PageState {
  // The maps are keyed by element id. An element without a matching command has no entry, so at()
  // throws when a test asks about something the dialog never set.
  std::map<std::string, std::string> text;
  std::map<std::string, std::map<std::string, std::string>> attrs;
  std::map<std::string, std::set<std::string>> classes;
  std::map<std::string, std::string> values;
  std::map<std::string, bool> dialogs;
  std::vector<std::string> toasts;

  static std::string textOf(const std::string& markup) { return test::textOfMarkup(markup); }

  // Replays the whole history in order, so a later command overrides an earlier one as it would on
  // the page. Command types not named here are skipped.
  explicit PageState(const std::vector<Json>& commands) {
    for (const Json& c : commands) {
      const std::string type = c["type"];
      if (type == "html") {
        // Replaces the element's whole text, while append adds to it. This is how the opening
        // "Collecting" line can be gone from the output once a run has ended.
        text[c["id"]] = textOf(c["html"]);
      } else if (type == "append") {
        std::string& output = text[c["id"]];
        // The line break goes between lines, so the first one appended to an empty element starts
        // without it.
        if (!output.empty()) output += "\n";
        output += c["text"].get<std::string>();
      } else if (type == "attr") {
        // A null value removes the attribute. For hidden and disabled its presence is what counts,
        // which is why has() ignores the value.
        if (c["value"].is_null())
          attrs[c["id"]].erase(c["name"]);
        else
          attrs[c["id"]][c["name"]] = c["value"];
      } else if (type == "class") {
        if (c["on"].get<bool>())
          classes[c["id"]].insert(c["name"]);
        else
          classes[c["id"]].erase(c["name"]);
      } else if (type == "value") {
        values[c["id"]] = c["value"];
      } else if (type == "dialog") {
        dialogs[c["id"]] = c["open"];
      } else if (type == "toast") {
        toasts.push_back(c["message"]);
      }
    }
  }

  bool has(const std::string& id, const std::string& attr) const {
    const auto found = attrs.find(id);
    return found != attrs.end() && found->second.contains(attr);
  }
  bool hasClass(const std::string& id, const std::string& name) const {
    const auto found = classes.find(id);
    return found != classes.end() && found->second.contains(name);
  }
  // Gives an empty string while nothing has been written, so the loop conditions below can ask for
  // the output before the first line arrives.
  std::string output() const {
    return text.contains("collect-output") ? text.at("collect-output") : "";
  }
};

struct CollectDialogTest : ::testing::Test {
  const system_clock::time_point now = sys_days{year{2025} / October / 3} + 14h;  // 16:00 Paris
  // A migrated database and an AppContext over it, with a recording view.
  test::DayContext app;
  test::VirtualLoop& loop = app.loop;
  test::RecordingView& view = app.view;
  store::Database& db = app.db;
  core::JobGuard& jobs = app.jobs;
  std::vector<std::optional<std::string>> jobChanges;
  std::counting_semaphore<8> gitlabGate{0};
  // Atomic, like gitlabFails, because the source reads them on the run's thread while the test may
  // change them.
  std::atomic<bool> holdGitlab = false;
  std::atomic<bool> gitlabFails = false;
  // Never waits, so its line can arrive while gitlab is still held.
  std::shared_ptr<test::ScriptedSource> github =
      std::make_shared<test::ScriptedSource>("github", test::eventsPerWindow("github", 2));
  std::shared_ptr<test::ScriptedSource> gitlab = std::make_shared<test::ScriptedSource>(
      "gitlab", [this](const collect::CollectWindow& window, int) {
        if (holdGitlab) gitlabGate.acquire();
        if (gitlabFails) throw std::runtime_error("HTTP 401 from gitlab.example: Unauthorized");
        return std::vector<collect::CollectedEvent>{test::testEvent("gitlab", "m", window.start)};
      });
  collect::CollectorFactory factory = test::scriptedCollectors({github, gitlab});
  std::optional<CollectDialog> dialog;

  void SetUp() override {
    // The clock stands still, so a window for today always ends at 16:00 Paris time.
    core::setClock([this] { return now; });
    app.context.settings.set("timezone", "Europe/Paris");
    jobs.onChange(
        [this](const std::optional<std::string>& current) { jobChanges.push_back(current); });
    // The dialog gets a function that looks up the factory member at each call, not a copy of it.
    // A test can therefore assign another factory after the dialog has been built.
    dialog.emplace(app.context, [this](const store::Settings& s, store::Database& d,
                                       std::shared_ptr<store::SecretStore> secrets,
                                       collect::SourceNotice notice) {
      return factory(s, d, std::move(secrets), std::move(notice));
    });
  }
  // The gate is opened before the dialog goes, since a run waiting in gitlab could not end
  // otherwise. The clock stays in place until then because the run may still read it.
  void TearDown() override {
    holdGitlab = false;
    gitlabGate.release(4);
    dialog.reset();
    core::setClock({});
  }

  // A snapshot of the commands so far: a stored PageState does not follow later changes, so the
  // tests take a new one after each step.
  PageState page() const { return PageState(view.commands()); }

  // Passes just the given fields, and a missing "range" means that the box is not ticked. The
  // dialog has to claim the event even when it then starts nothing.
  void submit(std::map<std::string, std::string> fields) {
    EXPECT_TRUE(dialog->handle(SubmitEvent{"collect-form", std::move(fields), "collect-run"}));
  }
  void collectDay(const std::string& day) { submit({{"from", day}}); }
  // The end is seen only while the loop is driven. A failing assertion leaves this helper but not
  // the test that called it.
  void waitForEnd() {
    ASSERT_TRUE(loop.runUntil([this] { return !dialog->running(); }, 10s));
  }
  // The page's own report that the dialog was closed, as opposed to cancel(), which presses the
  // button in the form.
  void escape() { EXPECT_TRUE(dialog->handle(DialogCloseEvent{"collect-dialog"})); }
  void cancel() {
    EXPECT_TRUE(dialog->handle(ActionEvent{"collect-cancel", {}, "collect-cancel"}));
  }
};

TEST_F(CollectDialogTest, OpensOnTodayWhateverDayThePageShows) {
  // The day passed in is the one the page shows. Both fields still get today, 14:00 UTC being
  // 16:00 on the same date in Paris.
  dialog->open("2025-09-12");
  const PageState state = page();
  EXPECT_TRUE(dialog->isOpen());
  EXPECT_TRUE(state.dialogs.at("collect-dialog"));
  for (const char* field : {"from", "to"}) {
    EXPECT_EQ(state.values.at(field), "2025-10-03");
    EXPECT_EQ(state.attrs.at(field).at("max"), "2025-10-03");
    EXPECT_EQ(state.attrs.at(field).at("min"), "2000-01-01");
  }
  EXPECT_TRUE(state.has("collect-output", "hidden"));
  EXPECT_FALSE(state.hasClass("collect-output", "failed"));
  EXPECT_EQ(state.text.at("collect-run"), "Collect");
  EXPECT_FALSE(state.has("collect-run", "disabled"));
  EXPECT_EQ(state.text.at("collect-cancel"), "Cancel");
}

TEST_F(CollectDialogTest, TheRangeBoxShowsTheEndDay) {
  // As the page reports a change of the box.
  const auto boxChanged = [](bool checked) {
    // Goes through the parser for page events, so the test also covers how the ticked state
    // travels from the page's message to the dialog.
    return *readPageEvent(Json{{"type", "input"},
                               {"event", "change"},
                               {"id", "collect-range"},
                               {"name", "range"},
                               {"value", "on"},
                               {"form", "collect-form"},
                               {"checked", checked},
                               {"data", Json::object()}});
  };
  dialog->open();
  EXPECT_TRUE(dialog->handle(boxChanged(true)));
  EXPECT_FALSE(page().has("collect-to-field", "hidden"));
  EXPECT_EQ(page().text.at("collect-from-label"), "From");
  EXPECT_TRUE(dialog->handle(boxChanged(false)));
  EXPECT_TRUE(page().has("collect-to-field", "hidden"));
  EXPECT_EQ(page().text.at("collect-from-label"), "Day");
  InputEvent dayPicker;
  dayPicker.id = "day-picker";
  dayPicker.value = "2025-10-01";
  // An element outside the dialog is not claimed, which leaves the event to other handlers.
  EXPECT_FALSE(dialog->handle(dayPicker));
}

TEST_F(CollectDialogTest, InvalidDaysShowTheChecksMessagesAndStartNothing) {
  dialog->open();
  // Breaks two rules at once: 4 October is the day after today, and the end lies before the start.
  // Both messages are expected, one to a line.
  submit({{"from", "2025-10-04"}, {"to", "2025-10-01"}, {"range", "on"}});
  PageState state = page();
  EXPECT_FALSE(state.has("collect-output", "hidden"));
  EXPECT_EQ(state.output(),
            "The day cannot be in the future.\nThe end day must be on or after the start day.");
  EXPECT_TRUE(state.hasClass("collect-output", "failed"));
  EXPECT_FALSE(state.has("collect-run", "disabled"));
  // The checks come before the job guard, so a rejected form never takes it.
  EXPECT_TRUE(jobChanges.empty());

  // Closing after a failed check leaves the page as it is.
  cancel();
  EXPECT_FALSE(dialog->isOpen());
  EXPECT_FALSE(page().dialogs.at("collect-dialog"));
  EXPECT_EQ(app.refreshes, 0);
}

TEST_F(CollectDialogTest, ARangeOfOneDayOrWithoutAnEndIsOneDay) {
  // The same day twice, a blank end, and an end day without the range box, where 2 October must be
  // ignored.
  for (const auto& fields : std::vector<std::map<std::string, std::string>>{
           {{"from", "2025-10-01"}, {"to", "2025-10-01"}, {"range", "on"}},
           {{"from", "2025-10-01"}, {"to", ""}, {"range", "on"}},
           {{"from", "2025-10-01"}, {"to", "2025-10-02"}}}) {
    dialog->open();
    submit(fields);
    // The first line is there before the run's own lines arrive.
    EXPECT_EQ(page().output(), "Collecting 2025-10-01…") << fields.at("to");
    waitForEnd();
    cancel();
  }
  // 1 October in Paris, two hours ahead of UTC in summer time. The day is over, so its window
  // reaches the next midnight.
  const collect::CollectWindow day{core::fromStoredTime("2025-09-30 22:00:00"),
                                   core::fromStoredTime("2025-10-01 22:00:00")};
  // Three equal windows: collecting a day again covers the whole of it, whatever was collected
  // before.
  EXPECT_EQ(github->calls(), (std::vector<collect::CollectWindow>{day, day, day}));

  dialog->open();
  submit({{"from", "2025-10-01"}, {"to", "2025-10-02"}, {"range", "on"}});
  // Nothing waits for this run, since the opening line is all that is checked. TearDown() ends it
  // together with the dialog.
  EXPECT_EQ(page().output(), "Collecting 2025-10-01 to 2025-10-02…");
}

TEST_F(CollectDialogTest, AnotherJobsRefusalIsShownAndCollectStaysEnabled) {
  // Held by the test, so the guard refuses the dialog's run for as long as this lease lives.
  std::optional<core::JobLease> automatic = jobs.acquire("automatic collection");
  dialog->open();
  collectDay("2025-10-03");
  PageState state = page();
  EXPECT_EQ(state.output(),
            "Wait for the automatic collection in progress to finish, then try again.");
  EXPECT_TRUE(state.hasClass("collect-output", "failed"));
  EXPECT_EQ(state.text.at("collect-run"), "Collect");
  EXPECT_FALSE(state.has("collect-run", "disabled"));
  EXPECT_FALSE(state.has("collect-cancel", "disabled"));
  // The refused attempt must leave the other job's lease alone.
  EXPECT_EQ(jobs.current(), "automatic collection");
  EXPECT_TRUE(github->calls().empty());
  cancel();
  EXPECT_EQ(app.refreshes, 0);

  // Once the other job is over, the same dialog collects.
  automatic.reset();
  dialog->open();
  collectDay("2025-10-03");
  waitForEnd();
  EXPECT_EQ(github->calls().size(), 1U);
}

TEST_F(CollectDialogTest, LinesArriveWhileTheRunGoesOnAndTheEndOffersAReload) {
  // Set before the submit, so that gitlab is sure to wait and the run cannot end before the page
  // has been looked at.
  holdGitlab = true;
  dialog->open();
  collectDay("2025-10-03");
  EXPECT_TRUE(dialog->running());
  EXPECT_EQ(jobs.current(), "collection");
  // Once github's line is there the run is known to be between its two sources, which makes the
  // checks below independent of thread timing.
  ASSERT_TRUE(
      loop.runUntil([this] { return page().output().find("[github]") != std::string::npos; }, 10s));

  PageState state = page();
  EXPECT_EQ(state.output(),
            "Collecting 2025-10-03…\n"
            "[github] 2 event(s) from 2025-10-03 00:00 to 2025-10-03 16:00");
  // The opening line was not appended but set as the element's content, so a single append
  // remains.
  EXPECT_EQ(view.ofType("append").size(), 1U);
  EXPECT_EQ(view.ofType("append").back()["level"], "info");
  EXPECT_EQ(state.text.at("collect-run"), "Collecting…");
  EXPECT_TRUE(state.has("collect-run", "disabled"));
  EXPECT_TRUE(state.has("collect-cancel", "disabled"));
  // A second submit while the run goes on starts nothing.
  collectDay("2025-10-03");
  // The one entry is the start of the first run. A second start or an early end would have added
  // another.
  EXPECT_EQ(jobChanges.size(), 1U);

  // The hold flag may stay set, because gitlab is asked once in this run and one permit lets it
  // through.
  gitlabGate.release();
  waitForEnd();
  state = page();
  // At the end the output is replaced by the run's own lines, and the opening line disappears.
  EXPECT_EQ(state.output(),
            "[github] 2 event(s) from 2025-10-03 00:00 to 2025-10-03 16:00\n"
            "[gitlab] 1 event(s) from 2025-10-03 00:00 to 2025-10-03 16:00");
  EXPECT_FALSE(state.hasClass("collect-output", "failed"));
  EXPECT_EQ(state.text.at("collect-run"), "Done");
  EXPECT_TRUE(state.has("collect-run", "disabled"));
  EXPECT_EQ(state.text.at("collect-cancel"), "Close and reload");
  EXPECT_FALSE(state.has("collect-cancel", "disabled"));
  EXPECT_EQ(jobs.current(), std::nullopt);
  // Two events from github and one from gitlab.
  EXPECT_EQ(db.select("SELECT COUNT(*) AS n FROM events")[0].integer("n"), 3);

  // Done stays done until the dialog is opened again.
  collectDay("2025-10-03");
  EXPECT_EQ(github->calls().size(), 1U);
  cancel();
  // The page is rendered again when the dialog is closed, not when the run ends, so the log stays
  // readable until then.
  EXPECT_EQ(app.refreshes, 1);
  // The page's own close event that follows renders nothing more.
  escape();
  EXPECT_EQ(app.refreshes, 1);

  dialog->open();
  state = page();
  EXPECT_EQ(state.text.at("collect-run"), "Collect");
  EXPECT_FALSE(state.has("collect-run", "disabled"));
  EXPECT_TRUE(state.has("collect-output", "hidden"));
  escape();
  // Opening and closing a fresh form collects nothing, so the count stays at one.
  EXPECT_EQ(app.refreshes, 1);
}

TEST_F(CollectDialogTest, ARunTheUserStartsUnlocksALockedKeyringFirstOrEndsWhenItStaysLocked) {
  struct Case {
    bool answered;
    std::vector<std::string> tokensUsed;
    std::string output;
  };
  // When the prompt is answered the run reads the token from the store and goes on, and the
  // waiting line stays in its log. When it is not, the run ends before the sources are made, so
  // tokensUsed stays empty instead of holding a blank token.
  const std::vector<Case> cases{
      {true,
       {"glpat-behind-the-lock"},
       "Waiting for the desktop's keyring to be unlocked\u2026\n"
       "[github] 2 event(s) from 2025-10-02 00:00 to 2025-10-03 00:00\n"
       "[gitlab] 1 event(s) from 2025-10-02 00:00 to 2025-10-03 00:00"},
      // Dismissed, or a desktop that cannot show the prompt: no source runs
      // with a blank token, and none is told it failed.
      {false,
       {},
       "The desktop's keyring is still locked, so nothing was collected: unlock it, then try "
       "again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answered ? "answered" : "left locked");
    auto secrets = std::make_shared<test::MemorySecretStore>();
    secrets->write("gitlab.token", "glpat-behind-the-lock");
    secrets->setLocked(true);
    secrets->answerUnlock(c.answered);
    // The dialog works on this context and not on a copy, so the new store and the locked key
    // count from the next submit on.
    app.context.secrets = secrets;
    app.context.lockedSecrets = {"gitlab.token"};
    app.context.settings.set("gitlab.token", "");
    std::vector<std::string> tokensUsed;
    // The scripted factory is moved into the lambda so that it lives as long as the member does.
    // tokensUsed belongs to this turn of the loop, and the next turn assigns a new factory.
    factory = [&, scripted = test::scriptedCollectors({github, gitlab})](
                  const store::Settings& used, store::Database& d,
                  std::shared_ptr<store::SecretStore> runSecrets, collect::SourceNotice notice) {
      tokensUsed.push_back(used.get("gitlab.token"));
      return scripted(used, d, std::move(runSecrets), std::move(notice));
    };
    dialog->open();
    collectDay("2025-10-02");
    waitForEnd();
    const PageState state = page();
    // One prompt in both cases: a dismissed one is not repeated within the run.
    EXPECT_EQ(secrets->unlockCalls(), 1);
    EXPECT_EQ(tokensUsed, c.tokensUsed);
    EXPECT_EQ(state.output(), c.output);
    EXPECT_EQ(state.hasClass("collect-output", "failed"), !c.answered);
    // An unlocked key leaves the set and its value enters the settings. If the keyring stays
    // locked, both remain as they were, and the next try asks again.
    EXPECT_EQ(app.context.lockedSecrets.empty(), c.answered);
    EXPECT_EQ(app.context.settings.get("gitlab.token"), c.answered ? "glpat-behind-the-lock" : "");
    // A locked keyring is not a fault of the source, so no error may be recorded for one.
    EXPECT_TRUE(db.select("SELECT source FROM sync_states WHERE last_error IS NOT NULL").empty());
    if (!c.answered) {
      // The form is ready for another try once the keyring is unlocked.
      EXPECT_EQ(state.text.at("collect-run"), "Collect");
      EXPECT_FALSE(state.has("collect-run", "disabled"));
    }
    cancel();
  }
}

// One failed source does not stop the other: github's line stays in the log and its events are
// worth showing. The run therefore counts as done, and closing the dialog renders the page again.
TEST_F(CollectDialogTest, AFailingSourceMarksTheWholeLogFailed) {
  gitlabFails = true;
  dialog->open();
  collectDay("2025-10-03");
  waitForEnd();
  const PageState state = page();
  EXPECT_EQ(state.output(),
            "[github] 2 event(s) from 2025-10-03 00:00 to 2025-10-03 16:00\n"
            "[gitlab] HTTP 401 from gitlab.example: Unauthorized");
  EXPECT_TRUE(state.hasClass("collect-output", "failed"));
  EXPECT_EQ(state.text.at("collect-run"), "Done");
  escape();
  EXPECT_EQ(app.refreshes, 1);
}

TEST_F(CollectDialogTest, ARunThatCannotGoOnShowsItsErrorAndCanBeTriedAgain) {
  // Fails before any source exists, so nothing can have been collected. Unlike a failing source,
  // this leaves the button on "Collect" and closing causes no refresh.
  factory = [](const store::Settings&, store::Database&, std::shared_ptr<store::SecretStore>,
               collect::SourceNotice) -> collect::CollectorSet {
    throw std::runtime_error("database is locked");
  };
  dialog->open();
  collectDay("2025-10-03");
  waitForEnd();
  PageState state = page();
  EXPECT_EQ(state.output(), "database is locked");
  EXPECT_TRUE(state.hasClass("collect-output", "failed"));
  EXPECT_EQ(state.text.at("collect-run"), "Collect");
  EXPECT_FALSE(state.has("collect-run", "disabled"));
  EXPECT_FALSE(state.has("collect-cancel", "disabled"));
  // The guard is given back after an exception too; otherwise the next try would be refused.
  EXPECT_EQ(jobs.current(), std::nullopt);
  cancel();
  EXPECT_EQ(app.refreshes, 0);
}

TEST_F(CollectDialogTest, ClosingDuringARunKeepsTheRunAndShowsItAgain) {
  holdGitlab = true;
  dialog->open();
  collectDay("2025-10-03");
  ASSERT_TRUE(
      loop.runUntil([this] { return page().output().find("[github]") != std::string::npos; }, 10s));
  // Closing hides the dialog but does not cancel the run, and the refresh is put off because there
  // is no result yet.
  escape();
  EXPECT_FALSE(dialog->isOpen());
  EXPECT_TRUE(dialog->running());
  EXPECT_EQ(app.refreshes, 0);

  // Opened again while the run goes on: the run, not a fresh form.
  dialog->open();
  // The output so far and the disabled button are both back, so opening must not reset the form
  // while a run is in flight.
  PageState state = page();
  EXPECT_TRUE(state.dialogs.at("collect-dialog"));
  EXPECT_EQ(state.output(),
            "Collecting 2025-10-03…\n"
            "[github] 2 event(s) from 2025-10-03 00:00 to 2025-10-03 16:00");
  EXPECT_TRUE(state.has("collect-run", "disabled"));
  escape();

  // It ends unseen: a notice tells so, and the next opening shows the result.
  gitlabGate.release();
  waitForEnd();
  // The notice takes the place of a refresh. The page is rendered again once the user has opened
  // the result and closed it, as the last check shows.
  EXPECT_EQ(app.refreshes, 0);
  EXPECT_EQ(
      page().toasts,
      (std::vector<std::string>{"The collection is done: open Collect… to read what it found."}));
  dialog->open();
  state = page();
  EXPECT_EQ(state.text.at("collect-run"), "Done");
  EXPECT_NE(state.output().find("[gitlab] 1 event(s)"), std::string::npos);
  cancel();
  EXPECT_EQ(app.refreshes, 1);
}

TEST_F(CollectDialogTest, DestroyingTheDialogStopsTheRunQuietly) {
  holdGitlab = true;
  dialog->open();
  collectDay("2025-10-03");
  ASSERT_TRUE(
      loop.runUntil([this] { return page().output().find("[github]") != std::string::npos; }, 10s));
  // The gate is opened before the dialog is destroyed, so that the run's thread is able to finish.
  holdGitlab = false;
  gitlabGate.release();
  dialog.reset();
  // The completion that arrives afterwards finds no dialog.
  loop.runUntilIdle();
  // The lease comes back although the dialog that started the run is gone, so other jobs can
  // start.
  EXPECT_EQ(jobs.current(), std::nullopt);
}

}  // namespace
}  // namespace vetrolog::ui
