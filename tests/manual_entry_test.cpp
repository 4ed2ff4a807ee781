#include "ui/manual_entry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <set>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/time.h"
#include "support/day_fixture.h"
#include "ui/day_page_model.h"
#include "ui/manual_entry_dialog.h"

namespace vetrolog::ui {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

void setNow(const std::string& stored) {
  const auto now = core::fromStoredTime(stored).toSystemTime();
  core::setClock([now] { return now; });
}

struct ManualEntryTest : ::testing::Test {
  test::DayContext app;

  // Friday 3 October 2025, 14:37 UTC.
  void SetUp() override {
    setNow("2025-10-03 14:37:00");
    app.context.settings.set("jira.project_keys", "KOMB");
  }
  void TearDown() override { core::setClock({}); }

  static ManualEntryInput call(std::string title = "Sync") {
    return {.kind = "call", .title = std::move(title), .date = "2025-10-03", .start = "10:00"};
  }

  std::vector<std::string> messages(const ManualEntryInput& input) {
    try {
      validateManualEntry(app.context, input);
    } catch (const ManualEntryError& error) {
      std::vector<std::string> found;
      for (const FieldError& field : error.errors())
        found.push_back(field.field + ": " + field.message);
      return found;
    }
    return {};
  }

  store::Row row(std::int64_t id) {
    return app.db.select("SELECT * FROM events WHERE id = ?", {id}).at(0);
  }
};

TEST_F(ManualEntryTest, ValidationCollectsEveryFailureInFieldOrder) {
  struct Case {
    ManualEntryInput input;
    std::vector<std::string> expected;
  };
  const std::string longTitle(256, 'a');
  std::string longText;
  for (int i = 0; i < 5001; ++i) longText += "\u00e9";  // characters, not bytes
  const std::vector<Case> cases{
      {call(), {}},
      {{.kind = "meeting", .title = "  ", .date = "2025-02-30", .start = "9:00"},
       {"kind: Pick a call or a note.", "title: The name is required.", "date: Pick a valid day.",
        "start: The start must be a time (HH:MM)."}},
      {{.kind = "note",
        .title = longTitle,
        .text = longText,
        .date = "2025-10-04",
        .start = "24:00",
        .end = "25:00"},
       {"title: The name must not be longer than 255 characters.",
        "text: The text must not be longer than 5000 characters.",
        "date: The day cannot be in the future.", "start: The start must be a time (HH:MM).",
        "end: The end must be a time (HH:MM)."}},
      {{.kind = "call",
        .title = std::string(255, 'a'),
        .text = std::string(5000, 'b'),
        .date = "2025-10-03",
        .start = "10:00",
        .end = "10:00"},
       {"end: The end must be after the start."}},
      // An invalid start with a valid end: only the start.
      {{.kind = "call", .title = "x", .date = "2025-10-03", .start = "10", .end = "09:00"},
       {"start: The start must be a time (HH:MM)."}},
      {{.kind = "call", .title = "x", .date = "2025-10-03", .start = "10:00", .end = "09:59"},
       {"end: The end must be after the start."}},
      {{.kind = "call", .title = "x", .date = "yesterday", .start = "10:00", .end = ""},
       {"date: Pick a valid day."}},
      {{.kind = "call", .title = "x", .date = "0025-10-03", .start = "10:00", .end = ""},
       {"date: The day cannot be before 2000-01-01."}},
      {{.kind = "note", .title = "x", .date = "1999-12-31", .start = "10:00", .end = ""},
       {"date: The day cannot be before 2000-01-01."}},
      {{.kind = "call", .title = "x", .date = "2025-10-03 ", .start = " 10:00"},
       {"date: Pick a valid day.", "start: The start must be a time (HH:MM)."}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(messages(c.input), c.expected) << c.input.title.substr(0, 10) << " " << c.input.date;
  }

  try {
    validateManualEntry(app.context, {.kind = "", .title = "", .date = "", .start = ""});
    FAIL();
  } catch (const ManualEntryError& error) {
    EXPECT_STREQ(error.what(),
                 "Pick a call or a note.\nThe name is required.\nPick a valid day.\nThe start must "
                 "be a time (HH:MM).");
  }
}

TEST_F(ManualEntryTest, TheEndComesAfterTheStartInDayOrder) {
  app.context.settings.set("day_start", "04:00");
  EXPECT_TRUE(
      messages(
          {.kind = "call", .title = "x", .date = "2025-10-02", .start = "23:30", .end = "01:15"})
          .empty());
  EXPECT_EQ(
      messages(
          {.kind = "call", .title = "x", .date = "2025-10-02", .start = "01:15", .end = "23:30"}),
      std::vector<std::string>{"end: The end must be after the start."});
  EXPECT_TRUE(
      messages(
          {.kind = "call", .title = "x", .date = "2025-10-02", .start = "03:00", .end = "03:59"})
          .empty());
}

TEST_F(ManualEntryTest, ACallBecomesAMeetingEventWithItsTicket) {
  const std::int64_t id = insertManualEntry(app.context, {.kind = "call",
                                                          .title = "  Sync with KOMB-42 team ",
                                                          .text = "  ",
                                                          .date = "2025-10-03",
                                                          .start = "10:00",
                                                          .end = "10:45"});
  const store::Row stored = row(id);
  EXPECT_EQ(stored.text("source"), "manual");
  EXPECT_EQ(stored.text("type"), "meeting");
  EXPECT_EQ(stored.text("title"), "Sync with KOMB-42 team");
  EXPECT_TRUE(stored.isNull("detail"));
  EXPECT_EQ(stored.text("occurred_at"), "2025-10-03 10:00:00");
  EXPECT_EQ(stored.text("ended_at"), "2025-10-03 10:45:00");
  EXPECT_EQ(stored.text("ref"), "KOMB-42");
  EXPECT_TRUE(stored.isNull("raw"));
  EXPECT_TRUE(stored.isNull("project"));
  EXPECT_TRUE(stored.isNull("url"));
  EXPECT_EQ(stored.integer("highlighted"), 0);
  EXPECT_EQ(stored.text("created_at"), "2025-10-03 14:37:00");
  EXPECT_EQ(stored.text("updated_at"), "2025-10-03 14:37:00");
  EXPECT_TRUE(
      RE2::FullMatch(stored.text("external_id"),
                     "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));

  // On the page: a "call" row of that day.
  const DayPageModel day =
      buildDayPageModel(app.db, app.context.settings, DayRoute{"2025-10-03", std::nullopt, false});
  ASSERT_EQ(day.rows.size(), 1u);
  EXPECT_EQ(day.rows[0].action, "call");
  EXPECT_EQ(day.rows[0].ticket, "KOMB-42");
}

TEST_F(ManualEntryTest, TicketKeysComeFromTheTitleBeforeTheText) {
  const auto refOf = [&](ManualEntryInput input) {
    return validateManualEntry(app.context, input).ref;
  };
  EXPECT_EQ(refOf({.kind = "note",
                   .title = "Thoughts",
                   .text = "see komb-7 later",
                   .date = "2025-10-03",
                   .start = "10:00"}),
            "KOMB-7");
  EXPECT_EQ(refOf({.kind = "note",
                   .title = "About KOMB-3",
                   .text = "and KOMB-7",
                   .date = "2025-10-03",
                   .start = "10:00"}),
            "KOMB-3");
  EXPECT_EQ(refOf(call("No key, OTHER-5")), std::nullopt);
  const ManualEntryRow note = validateManualEntry(
      app.context,
      {.kind = "note", .title = "n", .text = " line\n", .date = "2025-10-03", .start = "10:00"});
  EXPECT_EQ(note.type, "note");
  EXPECT_EQ(note.detail, "line");
}

TEST_F(ManualEntryTest, TimesBeforeTheDayStartLieOnTheNextCalendarDay) {
  app.context.settings.set("timezone", "Europe/Paris");
  app.context.settings.set("day_start", "04:00");
  const std::int64_t late = insertManualEntry(app.context, {.kind = "call",
                                                            .title = "Late call",
                                                            .date = "2025-10-02",
                                                            .start = "23:30",
                                                            .end = "01:15"});
  const std::int64_t night = insertManualEntry(
      app.context, {.kind = "note", .title = "Night note", .date = "2025-10-02", .start = "02:00"});
  // Paris is two hours ahead of UTC in October.
  EXPECT_EQ(row(late).text("occurred_at"), "2025-10-02 21:30:00");
  EXPECT_EQ(row(late).text("ended_at"), "2025-10-02 23:15:00");
  EXPECT_EQ(row(night).text("occurred_at"), "2025-10-03 00:00:00");

  // Both show on the page of 2 October, and edit with the values given.
  const DayPageModel day =
      buildDayPageModel(app.db, app.context.settings, DayRoute{"2025-10-02", std::nullopt, false});
  ASSERT_EQ(day.rows.size(), 2u);
  ASSERT_TRUE(day.rows[1].manualEntry);
  EXPECT_EQ(day.rows[1].manualEntry->date, "2025-10-02");
  EXPECT_EQ(day.rows[1].manualEntry->start, "02:00");
  EXPECT_EQ(day.rows[0].manualEntry->end, "01:15");
}

TEST_F(ManualEntryTest, EditingKeepsTheIdentityCreationAndHighlight) {
  const std::int64_t id = insertManualEntry(app.context, call("Sync"));
  app.db.execute("UPDATE events SET highlighted = 1 WHERE id = ?", {id});
  const std::string externalId = row(id).text("external_id");
  setNow("2025-10-03 16:00:00");

  EXPECT_TRUE(updateManualEntry(app.context, id,
                                {.kind = "note",
                                 .title = "Notes on KOMB-9",
                                 .text = "Long talk",
                                 .date = "2025-10-02",
                                 .start = "11:00"}));
  const store::Row edited = row(id);
  EXPECT_EQ(edited.text("type"), "note");
  EXPECT_EQ(edited.text("title"), "Notes on KOMB-9");
  EXPECT_EQ(edited.text("detail"), "Long talk");
  EXPECT_EQ(edited.text("occurred_at"), "2025-10-02 11:00:00");
  EXPECT_TRUE(edited.isNull("ended_at"));
  EXPECT_EQ(edited.text("ref"), "KOMB-9");
  EXPECT_EQ(edited.text("external_id"), externalId);
  EXPECT_EQ(edited.text("created_at"), "2025-10-03 14:37:00");
  EXPECT_EQ(edited.text("updated_at"), "2025-10-03 16:00:00");
  EXPECT_EQ(edited.integer("highlighted"), 1);

  // An invalid edit writes nothing.
  EXPECT_THROW(updateManualEntry(app.context, id, call("")), ManualEntryError);
  EXPECT_EQ(row(id).text("title"), "Notes on KOMB-9");
}

TEST_F(ManualEntryTest, CollectedEventsAreOutOfReach) {
  const std::int64_t collected = test::seedEvent(app.db, {.source = "gitlab", .title = "Theirs"});
  EXPECT_FALSE(updateManualEntry(app.context, collected, call("Mine")));
  EXPECT_FALSE(deleteManualEntry(app.context, collected));
  EXPECT_EQ(row(collected).text("title"), "Theirs");
  EXPECT_FALSE(updateManualEntry(app.context, 999, call("Mine")));
  EXPECT_FALSE(deleteManualEntry(app.context, 999));

  const std::int64_t mine = insertManualEntry(app.context, call());
  EXPECT_TRUE(deleteManualEntry(app.context, mine));
  EXPECT_FALSE(deleteManualEntry(app.context, mine));
  EXPECT_EQ(app.db.select("SELECT COUNT(*) AS n FROM events")[0].integer("n"), 1);
}

TEST_F(ManualEntryTest, UuidsAreRandomVersionFour) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string uuid = randomUuid();
    EXPECT_TRUE(
        RE2::FullMatch(uuid, "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"))
        << uuid;
    seen.insert(uuid);
  }
  EXPECT_EQ(seen.size(), 200u);
}

struct ManualDialogTest : ManualEntryTest {
  ManualEntryDialog dialog{app.context};

  SubmitEvent submit(std::map<std::string, std::string> fields) {
    return {.form = "manual-form", .fields = std::move(fields), .submitter = "manual-save"};
  }
  std::map<std::string, std::string> good() {
    return {{"kind", "call"},   {"title", "Sync"}, {"date", "2025-10-02"},
            {"start", "10:00"}, {"end", ""},       {"text", ""}};
  }
  std::vector<core::Json> commands() const { return app.view.commands(); }
  // Runs the loop until the dialog's write has ended.
  void settle() {
    ASSERT_TRUE(app.loop.runUntil([this] { return !dialog.writing(); }, std::chrono::seconds(10)));
  }
};

TEST_F(ManualDialogTest, ANewEntryStartsNowOnTodayAndAtNineOtherwise) {
  dialog.open(std::nullopt, "2025-10-03");
  EXPECT_TRUE(dialog.isOpen());
  EXPECT_THAT(commands(), Contains(command::value("start", "14:37")));
  EXPECT_THAT(commands(), Contains(command::value("date", "2025-10-03")));
  EXPECT_THAT(commands(), Contains(command::attr("date", "max", "2025-10-03")));
  EXPECT_THAT(commands(), Contains(command::attr("date", "min", "2000-01-01")));
  // The empty end time reads as empty, and stops once a time is picked.
  EXPECT_THAT(commands(), Contains(command::booleanAttr("end", "data-empty", true)));
  InputEvent picked;
  picked.id = "end";
  picked.name = "end";
  picked.form = "manual-form";
  picked.value = "11:00";
  EXPECT_TRUE(dialog.handle(picked));
  EXPECT_EQ(commands().back(), command::booleanAttr("end", "data-empty", false));
  app.view.clear();
  dialog.open(std::nullopt, "2025-10-03");
  EXPECT_THAT(commands(), Contains(command::html("manual-title", "Add an entry")));
  EXPECT_THAT(commands(), Contains(command::attr("manual-delete", "hidden", "")));
  EXPECT_THAT(commands(), Contains(command::attr("kind-call", "checked", "")));
  EXPECT_THAT(commands(), Contains(command::attr("manual-ticket-hint", "hidden", "")));
  EXPECT_EQ(commands().back(), command::focus("title"));
  EXPECT_THAT(commands(), Contains(command::dialog("manual-dialog", true)));

  app.view.clear();
  dialog.open(std::nullopt, "2025-09-30");
  EXPECT_THAT(commands(), Contains(command::value("start", "09:00")));
  EXPECT_THAT(commands(), Contains(command::value("end", "")));
}

TEST_F(ManualDialogTest, EditingFillsTheEntryAndTheKindSwitchesTheHint) {
  dialog.open(ManualEntryValues{.id = 7,
                                .kind = "note",
                                .title = "Idea",
                                .text = "KOMB-1",
                                .date = "2025-10-01",
                                .start = "08:15",
                                .end = ""},
              "2025-10-03");
  EXPECT_EQ(dialog.editing(), 7);
  EXPECT_THAT(commands(), Contains(command::html("manual-title", "Edit the entry")));
  EXPECT_THAT(commands(), Contains(command::removeAttr("manual-delete", "hidden")));
  EXPECT_THAT(commands(), Contains(command::attr("kind-note", "checked", "")));
  EXPECT_THAT(commands(), Contains(command::removeAttr("manual-ticket-hint", "hidden")));
  EXPECT_THAT(commands(), Contains(command::value("date", "2025-10-01")));
  EXPECT_THAT(commands(), Contains(command::value("start", "08:15")));
  EXPECT_THAT(commands(), Contains(command::value("text", "KOMB-1")));

  app.view.clear();
  dialog.handle(
      InputEvent{.name = "kind", .value = "call", .form = "manual-form", .checked = true});
  EXPECT_EQ(commands(), std::vector<core::Json>{command::attr("manual-ticket-hint", "hidden", "")});
}

TEST_F(ManualDialogTest, AFailedSaveKeepsTheDialogOpenWithTheMessages) {
  dialog.open(std::nullopt, "2025-10-03");
  app.view.clear();
  auto fields = good();
  fields["title"] = " ";
  fields["end"] = "09:00";
  EXPECT_TRUE(dialog.handle(submit(fields)));
  EXPECT_TRUE(dialog.isOpen());
  EXPECT_EQ(app.refreshes, 0);
  EXPECT_EQ(app.view.html("manual-error"),
            "The name is required.\nThe end must be after the start.");
  EXPECT_THAT(commands(), Contains(command::removeAttr("manual-error", "hidden")));
  EXPECT_THAT(commands(), Not(Contains(command::dialog("manual-dialog", false))));
  EXPECT_FALSE(dialog.writing());
  EXPECT_TRUE(app.db.select("SELECT id FROM events").empty());

  // A database error shows its own message; the buttons are disabled while
  // the write goes on and enabled again after.
  app.db.execute("DROP TABLE events");
  app.view.clear();
  dialog.handle(submit(good()));
  EXPECT_TRUE(dialog.writing());
  settle();
  EXPECT_THAT(app.view.html("manual-error").value_or(""), ::testing::HasSubstr("no such table"));
  EXPECT_TRUE(dialog.isOpen());
  EXPECT_EQ(commands().front(), command::attr("manual-save", "disabled", ""));
  EXPECT_EQ(commands().back(), command::removeAttr("manual-delete", "disabled"));
  EXPECT_EQ(app.refreshes, 0);
}

TEST_F(ManualDialogTest, ASavedEntryClosesTheDialogAndRendersAgain) {
  dialog.open(std::nullopt, "2025-10-03");
  auto fields = good();
  fields.erase("kind");  // no kind checked: a call
  fields["text"] = "<b>R&D</b>";
  dialog.handle(submit(fields));
  settle();
  EXPECT_FALSE(dialog.isOpen());
  EXPECT_EQ(app.refreshes, 1);
  EXPECT_THAT(commands(), Contains(command::dialog("manual-dialog", false)));
  const auto rows = app.db.select("SELECT id, type, detail FROM events");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].text("type"), "meeting");
  EXPECT_EQ(rows[0].text("detail"), "<b>R&D</b>");

  // Editing a row that has gone writes nothing, closes and renders again.
  const std::int64_t id = rows[0].integer("id");
  dialog.open(
      ManualEntryValues{
          .id = id, .kind = "call", .title = "Sync", .date = "2025-10-02", .start = "10:00"},
      "2025-10-02");
  deleteManualEntry(app.context, id);
  dialog.handle(submit(good()));
  settle();
  EXPECT_FALSE(dialog.isOpen());
  EXPECT_EQ(app.refreshes, 2);
  EXPECT_TRUE(app.db.select("SELECT id FROM events").empty());
}

TEST_F(ManualDialogTest, DeletingTakesTwoClicksAndReopeningDisarms) {
  const std::int64_t id = insertManualEntry(app.context, call());
  const ManualEntryValues entry{
      .id = id, .kind = "call", .title = "Sync", .date = "2025-10-03", .start = "10:00"};
  dialog.open(entry, "2025-10-03");
  dialog.handle(ActionEvent{.action = "manual-delete"});
  EXPECT_TRUE(dialog.deleteArmed());
  EXPECT_EQ(app.view.html("manual-delete"), "Click again to delete");
  EXPECT_EQ(app.db.select("SELECT id FROM events").size(), 1u);

  // Cancel in between: nothing deleted, nothing rendered, disarmed next time.
  dialog.handle(ActionEvent{.action = "manual-cancel"});
  EXPECT_FALSE(dialog.isOpen());
  EXPECT_EQ(app.refreshes, 0);
  dialog.open(entry, "2025-10-03");
  EXPECT_FALSE(dialog.deleteArmed());
  EXPECT_EQ(app.view.html("manual-delete"), "Delete");
  dialog.handle(ActionEvent{.action = "manual-delete"});
  EXPECT_EQ(app.db.select("SELECT id FROM events").size(), 1u);
  dialog.handle(ActionEvent{.action = "manual-delete"});
  settle();
  EXPECT_TRUE(app.db.select("SELECT id FROM events").empty());
  EXPECT_FALSE(dialog.isOpen());
  EXPECT_EQ(app.refreshes, 1);

  // A new entry has no delete.
  dialog.open(std::nullopt, "2025-10-03");
  dialog.handle(ActionEvent{.action = "manual-delete"});
  EXPECT_FALSE(dialog.deleteArmed());
}

TEST_F(ManualDialogTest, AFailedDeleteStaysArmed) {
  const std::int64_t id = insertManualEntry(app.context, call());
  dialog.open(
      ManualEntryValues{
          .id = id, .kind = "call", .title = "Sync", .date = "2025-10-03", .start = "10:00"},
      "2025-10-03");
  app.db.execute(
      "CREATE TRIGGER refuse BEFORE DELETE ON events BEGIN SELECT RAISE(ABORT, 'locked'); END");
  dialog.handle(ActionEvent{.action = "manual-delete"});
  dialog.handle(ActionEvent{.action = "manual-delete"});
  settle();
  EXPECT_TRUE(dialog.isOpen());
  EXPECT_TRUE(dialog.deleteArmed());
  EXPECT_EQ(app.view.html("manual-error"), "SQL error: locked");
  EXPECT_EQ(app.db.select("SELECT id FROM events").size(), 1u);
}

// The write's answer comes after the user closed the dialog, or opened it
// again for a new entry: nothing typed is lost and the page still renders.
TEST_F(ManualDialogTest, AnAnswerAfterTheDialogWasClosedOrReopenedLosesNothing) {
  struct Case {
    const char* name;
    bool fails;
    bool reopen;  // otherwise closed
    bool openAfter;
    const char* error;
    int refreshes;
    bool toast;
  };
  const Case cases[] = {
      {"failed, closed: shown again with the message", true, false, true, "SQL error: locked", 0,
       false},
      {"failed, opened again: a notice says it", true, true, true, "", 0, true},
      {"saved, closed", false, false, false, "", 1, false},
      {"saved, opened again: the new dialog stays", false, true, true, "", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app.db.execute("DELETE FROM events");
    app.db.execute("DROP TRIGGER IF EXISTS refuse");
    if (c.fails) {
      app.db.execute(
          "CREATE TRIGGER refuse BEFORE INSERT ON events BEGIN SELECT RAISE(ABORT, 'locked'); "
          "END");
    }
    app.refreshes = 0;
    dialog.open(std::nullopt, "2025-10-03");
    dialog.handle(submit(good()));
    // The answer waits on the loop until settle() runs it.
    if (c.reopen) {
      dialog.open(std::nullopt, "2025-10-03");
    } else {
      dialog.handle(DialogCloseEvent{"manual-dialog"});
    }
    app.view.clear();
    settle();
    EXPECT_EQ(dialog.isOpen(), c.openAfter);
    EXPECT_EQ(app.view.html("manual-error").value_or(""), c.error);
    EXPECT_EQ(app.refreshes, c.refreshes);
    EXPECT_EQ(app.view.ofType("toast").size(), c.toast ? 1u : 0u);
    EXPECT_EQ(app.db.select("SELECT id FROM events").size(), c.fails ? 0u : 1u);
    if (c.fails && !c.reopen) {
      EXPECT_THAT(commands(), Contains(command::dialog("manual-dialog", true)));
    }
    if (c.openAfter) {
      EXPECT_THAT(commands(), Contains(command::removeAttr("manual-save", "disabled")));
    }
    dialog.handle(DialogCloseEvent{"manual-dialog"});
  }
}

TEST_F(ManualDialogTest, EventsOfAClosedDialogOrOtherFormsAreNotTaken) {
  EXPECT_FALSE(dialog.handle(submit(good())));
  EXPECT_FALSE(dialog.handle(ActionEvent{.action = "manual-delete"}));
  dialog.open(std::nullopt, "2025-10-03");
  EXPECT_FALSE(dialog.handle(SubmitEvent{.form = "collect-form"}));
  EXPECT_FALSE(dialog.handle(ActionEvent{.action = "collect-open"}));
  EXPECT_TRUE(dialog.handle(DialogCloseEvent{"manual-dialog"}));
  EXPECT_FALSE(dialog.isOpen());
  EXPECT_TRUE(app.db.select("SELECT id FROM events").empty());
}

}  // namespace
}  // namespace vetrolog::ui
