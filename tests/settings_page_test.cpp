// The settings page's controller and markup, over a real database file and a
// recording view: routes, unsaved edits, saves and their refusals, the Teams
// sign-in guards, the deletion of meetings and the Database sub-page.

#include "ui/settings/settings_page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <set>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/time.h"
#include "store/settings.h"
#include "support/day_fixture.h"
#include "support/memory_secret_store.h"
#include "support/scripted_collector.h"
#include "support/shown_page.h"
#include "ui/settings/settings_pages.h"
#include "ui/settings/zone_choices.h"

namespace vetrolog::ui::settings {
namespace {

using ::testing::HasSubstr;

using namespace std::chrono_literals;
using Fields = std::map<std::string, std::string>;

// Drives a SettingsPage through its event handler and checks what it rendered, stored and kept in
// memory. The helpers turn typing, submits and clicks into events; submit and click then run the
// loop until the page's writes have ended, and render runs it until the load has called back. The
// page and the tests share app.context, so a setting or locked secret put there after construction
// shows at the next render. The stored helper reads the database and secret store, while
// app.context.settings is the copy in memory. For HTML flags such as hidden, an empty string means
// present and nullopt absent.
struct SettingsPageTest : ::testing::Test {
  test::DayContext app;
  std::shared_ptr<test::MemorySecretStore> secrets = std::make_shared<test::MemorySecretStore>();
  int saves = 0;
  std::unique_ptr<SettingsPage> page;
  test::ShownPage shown{app.view};

  SettingsPageTest() {
    app.context.secrets = secrets;
    app.context.settingsSaved = [this] { ++saves; };
    page = std::make_unique<SettingsPage>(app.context);
  }

  // Shows the sub-page once it is loaded (the Teams one reads the secret
  // store off the loop first).
  void render(std::optional<std::string> id) {
    // Shared with the callback, so a load that ends after the ten seconds are over still has a
    // flag to write to.
    auto done = std::make_shared<bool>(false);
    page->load(id, [this, done](PageLoad loaded) {
      *done = true;
      // A failed load ends the test with its own exception instead of showing up later as missing
      // markup.
      if (loaded.error) std::rethrow_exception(loaded.error);
      loaded.render(app.view, "app");
    });
    EXPECT_TRUE(app.loop.runUntil([done] { return *done; }, 10s));
  }
  // Reports one edit, as the form would while the user types. Nothing is saved, and no loop run is
  // needed before the marks and the draft are checked.
  void type(const std::string& key, const std::string& value) {
    EXPECT_TRUE(page->handle(
        InputEvent{.id = fieldId(key), .name = key, .value = value, .form = "settings-form"}));
  }
  // Submits exactly the fields given, whatever was typed before. A test that must look at the page
  // while the save is still going on calls handle itself, since this returns after the write has
  // ended.
  void submit(const Fields& fields) {
    EXPECT_TRUE(page->handle(SubmitEvent{.form = "settings-form", .fields = fields}));
    settle();
  }
  // Waits for writes, not for a backfill: the Stop click of the backfill tests returns while a day
  // is still being collected.
  void click(const std::string& action, std::map<std::string, std::string> data = {}) {
    EXPECT_TRUE(page->handle(ActionEvent{.action = action, .data = std::move(data)}));
    settle();
  }
  // Runs the loop until the page's writes have ended.
  void settle() {
    EXPECT_TRUE(app.loop.runUntil([this] { return !page->writing(); }, 10s));
  }
  // The sub-page's form fields as the page would submit them now.
  Fields formOf(const std::string& id) {
    // Refused saves and Teams edits start from this full set and change one key, so the outcome
    // can be put down to that key.
    Fields fields;
    for (const std::string_view key : settingsPageFor(id).fields) {
      // The zone list shows its value by the option it selects.
      fields[std::string(key)] = key == "timezone"
                                     ? app.context.settings.get(key)
                                     : shown.attribute(fieldId(key), "value").value_or("");
    }
    return fields;
  }
  std::string marks(const std::string& id) {
    return shown.text("nav-marks-" + id).value_or("(no marks element)");
  }
  std::string result() { return shown.text("settings-result").value_or("(no result)"); }
  // The query must name its count n and return at least one row, or at(0) throws.
  std::int64_t rows(const std::string& sql) { return app.db.select(sql).at(0).integer("n"); }
  // A GitHub token stored before a start that found the keyring locked.
  void storedTokenLockedAtStart() {
    // The token goes to the store but not into app.context.settings, where it stays blank; its
    // name in lockedSecrets is what tells that blank from a token that was never set. The secret
    // store itself is unlocked here, as if the user had unlocked it since the start.
    store::Settings before = store::defaultSettings();
    before.set("github.token", "ghp_real");
    store::saveSettings(app.db, *secrets, before);
    app.context.lockedSecrets = {"github.token"};
  }
  // Reads past the page's memory, so a value found here was really written. Gives nullopt for a
  // key that was never stored.
  std::optional<std::string> stored(const std::string& key) {
    return store::getSetting(app.db, *secrets, key);
  }
};

TEST_F(SettingsPageTest, EveryRouteShowsItsSubPageAndAnyOtherShowsGeneral) {
  // Ids are matched by exact case: "General" is as unknown as "nothing-here", and both fall back
  // to general, which is also what current() reports.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases{
      {std::nullopt, "general"}, {"", "general"},      {"nothing-here", "general"},
      {"General", "general"},    {"github", "github"}, {"gitlab", "gitlab"},
      {"jira", "jira"},          {"teams", "teams"},   {"backfill", "backfill"},
      {"database", "database"},
  };
  for (const auto& [id, expected] : cases) {
    SCOPED_TRACE(id.value_or("(none)"));
    render(id);
    EXPECT_EQ(shown.attribute("settings-panel", "data-page"), expected);
    EXPECT_EQ(shown.attribute("nav-" + expected, "aria-current"), "page");
    EXPECT_EQ(page->current(), expected);
    // Going through one route after another with the same page also shows that the mark of the
    // previous sub-page is taken away.
    for (const SettingsSubPage& other : settingsPages()) {
      if (other.id != expected) {
        EXPECT_FALSE(shown.attribute("nav-" + std::string(other.id), "aria-current"));
      }
    }
  }
  page->leave();
  EXPECT_EQ(page->current(), std::nullopt);
}

// An edit is judged by comparing the typed text with the saved one, character by character: "Octo"
// differs from "octo", and "KOMB " differs from "KOMB" by its trailing space.
TEST_F(SettingsPageTest, TheUnsavedMarkComesWithAnEditAndGoesWhenTheSavedTextIsTypedBack) {
  app.context.settings.set("github.username", "octo");
  app.context.settings.set("jira.project_keys", "KOMB");
  struct Case {
    std::string page, key, typed;
  };
  const std::vector<Case> cases{{"github", "github.token", "ghp_new"},
                                {"github", "github.username", "Octo"},
                                {"jira", "jira.project_keys", "KOMB "},
                                {"general", "auto_collect_minutes", "30"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    render(c.page);
    EXPECT_EQ(marks(c.page).find("\u2022"), std::string::npos);
    EXPECT_EQ(result(), "");
    // Taken from the settings in memory, so the minutes case types back whatever the default is.
    const std::string saved = app.context.settings.get(c.key);
    type(c.key, c.typed);
    EXPECT_NE(marks(c.page).find("\u2022"), std::string::npos);
    EXPECT_EQ(result(), "Unsaved changes");
    EXPECT_TRUE(page->unsavedPages().contains(c.page));
    type(c.key, saved);
    EXPECT_EQ(marks(c.page).find("\u2022"), std::string::npos);
    EXPECT_EQ(result(), "");
    // Typing the saved text back removes the entry from the draft instead of keeping one equal to
    // the saved value; the next case therefore starts without unsaved edits.
    EXPECT_TRUE(page->draft().empty());
  }
}

TEST_F(SettingsPageTest, ADraftOfOneSubPageSurvivesTheSaveOfAnotherThatWritesItsSavedValues) {
  // Set in memory and not in the database, so finding it stored further down shows that a save
  // writes the whole settings and not just the submitted form.
  app.context.settings.set("jira.url", "https://saved.example");
  render("jira");
  type("jira.url", "https://draft.example");
  render("github");
  // The spaces around the token are trimmed before it is stored: " ghp_tok " becomes "ghp_tok"
  // both in the store and in memory.
  submit({{"github.username", "octo"}, {"github.token", " ghp_tok "}});

  EXPECT_EQ(stored("github.token"), "ghp_tok");
  EXPECT_EQ(stored("jira.url"), "https://saved.example");
  EXPECT_EQ(app.context.settings.get("github.token"), "ghp_tok");
  // The draft is kept apart from the settings: the save wrote the saved Jira address, and the
  // typed one is still waiting under its bullet.
  EXPECT_EQ(page->draft().at("jira.url"), "https://draft.example");
  EXPECT_NE(marks("jira").find("\u2022"), std::string::npos);
  EXPECT_NE(marks("github").find("\u2713"), std::string::npos);
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(app.view.ofType("toast").back()["message"], "Settings saved.");

  // And a visit elsewhere (the day page) keeps it too.
  page->leave();
  render("jira");
  EXPECT_EQ(shown.attribute("set-jira-url", "value"), "https://draft.example");
  EXPECT_EQ(result(), "Unsaved changes");
}

TEST_F(SettingsPageTest, ASaveWaitingForTheWriteLockLeavesThePageLiveAndLandsAfter) {
  render("github");
  // As a long collection holds it, on a connection of its own.
  store::Database other = store::Database::open(app.db.file());
  // BEGIN IMMEDIATE takes SQLite's write lock at once, without writing anything. The page's save
  // has to wait for it, while reads can go on.
  other.execute("BEGIN IMMEDIATE");
  // Sent without submit, which would wait for a write that cannot end before the COMMIT below.
  EXPECT_TRUE(page->handle(
      SubmitEvent{.form = "settings-form",
                  .fields = {{"github.username", "octo"}, {"github.token", "ghp_tok"}}}));
  // The save is under way as soon as handle returns, and the button is disabled for as long as it
  // lasts.
  EXPECT_TRUE(page->writing());
  EXPECT_EQ(result(), "Saving\u2026");
  EXPECT_EQ(shown.attribute("settings-save", "disabled"), "");
  // Meanwhile the loop goes on: another sub-page renders, nothing is saved yet.
  app.loop.runUntilIdle();
  render("jira");
  EXPECT_EQ(shown.attribute("settings-panel", "data-page"), "jira");
  EXPECT_EQ(saves, 0);
  // The settings in memory change after the write has landed, not when Save is pressed. Changed
  // earlier, they would show values that a failed write never stored.
  EXPECT_EQ(app.context.settings.get("github.username"), "");

  // Releases the lock, so the waiting save goes through and settle can see it end.
  other.execute("COMMIT");
  settle();
  EXPECT_EQ(stored("github.username"), "octo");
  EXPECT_EQ(app.context.settings.get("github.token"), "ghp_tok");
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(app.view.ofType("toast").back()["message"], "Settings saved.");
  // The sub-page it came from shows it saved on the next visit.
  render("github");
  // The save ended while the Jira sub-page was showing, so the saved mark must be kept per
  // sub-page. The line beside the button is blank again, as the visit has nothing unsaved.
  EXPECT_NE(marks("github").find("\u2713"), std::string::npos);
  EXPECT_EQ(result(), "");
}

// Each case breaks one rule: 2000 is above the limit of 1440 minutes, 25:00 is no hour of the day,
// the GitLab address has no scheme, and the project keys are split by a semicolon instead of a
// comma.
TEST_F(SettingsPageTest, ARefusedSaveShowsTheMessagesUnderTheFieldsAndWritesNothing) {
  struct Case {
    std::string page, key, typed, message;
  };
  const std::vector<Case> cases{
      {"general", "auto_collect_minutes", "2000", "A number of minutes between 0 (off) and 1440."},
      {"general", "day_start", "25:00", "A time of day, HH:MM (00:00 for midnight)."},
      {"gitlab", "gitlab.url", "gitlab.example",
       "Must be a URL starting with https:// (or http://)."},
      {"jira", "jira.project_keys", "KOMB; X",
       "Project keys separated by commas, like KOMB, DEVOPS."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    render(c.page);
    Fields fields = formOf(c.page);
    fields[c.key] = c.typed;
    // Typed as well as submitted, so there is a draft whose unsaved mark has to survive the
    // refusal.
    type(c.key, c.typed);
    // Forgets the messages recorded so far; the scroll and the toasts checked below then belong to
    // this submit.
    app.view.clear();
    submit(fields);
    EXPECT_EQ(shown.text(fieldId(c.key) + "-message"), c.message);
    // The refused text stays in its field so that the user can correct it.
    EXPECT_EQ(shown.attribute(fieldId(c.key), "value"), c.typed);
    EXPECT_EQ(result(), "Not saved: see the fields in red.");
    EXPECT_TRUE(shown.hasClass("settings-result", "failed"));
    const auto scrolls = app.view.ofType("scroll");
    // One wrong field gives one scroll, and it goes to the message rather than to the input.
    ASSERT_EQ(scrolls.size(), 1u);
    EXPECT_EQ(scrolls[0]["id"], fieldId(c.key) + "-message");
    // The database still has no row for the key: the refusal comes before any write, so the valid
    // fields of the same form are not saved either.
    EXPECT_EQ(stored(c.key), std::nullopt);
    EXPECT_TRUE(app.view.ofType("toast").empty());
    EXPECT_NE(marks(c.page).find("\u2022"), std::string::npos);
  }
  EXPECT_EQ(saves, 0);
}

// For a secret listed in lockedSecrets, a blank field means "not known" and not "remove it".
// Taking it as a removal would wipe a token the user never saw.
TEST_F(SettingsPageTest, SecretsALockedKeyringKeptBackAreNeverWipedByASave) {
  store::Settings before = store::defaultSettings();
  before.set("github.token", "ghp_real");
  before.set("gitlab.token", "glpat-real");
  store::saveSettings(app.db, *secrets, before);
  // As loaded while the keyring was locked: the secrets read blank.
  app.context.lockedSecrets = {"github.token", "gitlab.token"};
  secrets->setLocked(true);
  render("github");
  EXPECT_EQ(shown.attribute("set-github-token", "value"), "");

  // Still locked: the other settings are saved, the secrets stay as stored
  // and stay unknown.
  submit({{"github.username", "octo"}, {"github.token", ""}});
  EXPECT_EQ(stored("github.username"), "octo");
  EXPECT_EQ(app.context.lockedSecrets, (std::set<std::string>{"github.token", "gitlab.token"}));
  // A new token cannot be stored while locked.
  submit({{"github.username", "octo"}, {"github.token", "ghp_new"}});
  // rfind with position 0 tests for a prefix; the reason that follows it is left open.
  EXPECT_EQ(result().rfind("Not saved: ", 0), 0u) << result();
  EXPECT_TRUE(shown.hasClass("settings-result", "failed"));
  EXPECT_EQ(saves, 1);

  // Unlocked meanwhile: the blank field keeps the stored token, and so does
  // the other source's.
  secrets->setLocked(false);
  // With the keyring open again, the save reads both tokens back before it writes, although the
  // form holds neither of them.
  submit({{"github.username", "mona"}, {"github.token", ""}});
  EXPECT_EQ(stored("github.username"), "mona");
  EXPECT_EQ(stored("github.token"), "ghp_real");
  EXPECT_EQ(stored("gitlab.token"), "glpat-real");
  // The secret of the other source is recovered into memory too, which is why lockedSecrets ends
  // up empty after a save of the GitHub sub-page.
  EXPECT_EQ(app.context.settings.get("gitlab.token"), "glpat-real");
  EXPECT_TRUE(app.context.lockedSecrets.empty());
  EXPECT_EQ(saves, 2);
}

TEST_F(SettingsPageTest, ASaveReadsTheLockedSecretsAgainOffTheLoop) {
  storedTokenLockedAtStart();
  render("github");

  // Unlocked since, but the Secret Service does not answer for now.
  secrets->holdReads();
  const auto pressed = std::chrono::steady_clock::now();
  EXPECT_TRUE(page->handle(SubmitEvent{
      .form = "settings-form", .fields = {{"github.username", "octo"}, {"github.token", ""}}}));
  // With the read held, a handler that waited for it could not return at all; the second is a
  // generous limit for handing the work over.
  EXPECT_LT(std::chrono::steady_clock::now() - pressed, 1s);
  // From here on the save is known to be stuck inside the read, so the checks that follow look at
  // the middle of a save.
  ASSERT_TRUE(secrets->waitForHeldRead());
  EXPECT_EQ(result(), "Saving…");
  EXPECT_EQ(shown.attribute("settings-save", "disabled"), "");
  // The window goes on answering meanwhile.
  type("github.username", "octo2");
  EXPECT_EQ(page->draft().at("github.username"), "octo2");

  secrets->releaseReads();
  settle();
  EXPECT_EQ(stored("github.username"), "octo");
  EXPECT_EQ(stored("github.token"), "ghp_real");
  EXPECT_TRUE(app.context.lockedSecrets.empty());
  EXPECT_EQ(app.context.settings.get("github.token"), "ghp_real");
  EXPECT_EQ(saves, 1);
  // What was typed after Save stays unsaved.
  EXPECT_EQ(page->draft().at("github.username"), "octo2");
}

// A store that cannot be reached is treated like a locked one: the other settings are saved and
// the token stays marked as unknown, with its note under the field.
TEST_F(SettingsPageTest, ASecretStoreOutOfReachAtSaveLeavesTheLockedSecretsAsTheyAre) {
  storedTokenLockedAtStart();
  render("github");

  secrets->setUnreachable(true);
  submit({{"github.username", "octo"}, {"github.token", ""}});
  EXPECT_EQ(stored("github.username"), "octo");
  EXPECT_EQ(app.context.lockedSecrets, (std::set<std::string>{"github.token"}));
  EXPECT_TRUE(shown.text("set-github-token-locked").has_value());

  // Back on the bus, a save with the field still blank keeps the token.
  secrets->setUnreachable(false);
  // The first save left the name in lockedSecrets, and that is what makes this one read the token
  // again instead of storing the blank.
  submit({{"github.username", "mona"}, {"github.token", ""}});
  EXPECT_EQ(stored("github.username"), "mona");
  EXPECT_EQ(stored("github.token"), "ghp_real");
  EXPECT_EQ(app.context.settings.get("github.token"), "ghp_real");
}

TEST_F(SettingsPageTest, ALockedKeyringBlanksOnlyTheSecretFieldsAndEachSaysWhy) {
  store::Settings before = store::defaultSettings();
  const std::map<std::string, std::string> values{
      {"timezone", "Europe/Paris"},       {"day_start", "04:00"},
      {"auto_collect_minutes", "30"},     {"github.username", "octo"},
      {"github.token", "ghp_real"},       {"gitlab.url", "https://gitlab.example"},
      {"gitlab.token", "glpat-real"},     {"jira.url", "https://acme.atlassian.example"},
      {"jira.email", "mona@example.com"}, {"jira.token", "jira-real"},
      {"jira.project_keys", "KOMB"},      {"teams.ics_url", "https://calendar.example/cal.ics"},
      {"teams.client_id", "app-1"},       {"teams.tenant", "contoso"},
  };
  for (const auto& [key, value] : values) before.set(key, value);
  store::saveSettings(app.db, *secrets, before);
  // The sign-in is no setting and has no field; it is written beside the secrets, before the lock
  // closes the store.
  secrets->write("teams.oauth_token", "{\"refresh_token\":\"r\"}");
  secrets->setLocked(true);
  // As the program loads them while the keyring is locked.
  const store::LoadedSettings loaded = store::readSettings(app.db, *secrets);
  app.context.settings = loaded.settings;
  app.context.lockedSecrets = loaded.lockedSecrets;

  for (const SettingsSubPage& sub : settingsPages()) {
    // Sub-pages without a settings form have no fields to compare.
    if (!sub.hasForm()) continue;
    SCOPED_TRACE(sub.id);
    render(std::string(sub.id));
    for (const std::string_view key : sub.fields) {
      SCOPED_TRACE(key);
      const std::string id = fieldId(key);
      const bool secret = store::isSecretKey(key);
      if (key != "timezone") {
        // A secret field has to be blank and carry its note, while any other has to show its value
        // without one. Checking both ways catches a note on the wrong field as well as a missing
        // one.
        EXPECT_EQ(shown.attribute(id, "value"), secret ? "" : values.at(std::string(key)));
      }
      EXPECT_EQ(shown.text(id + "-locked").has_value(), secret);
    }
    // A source whose token is behind the lock is not called unconfigured.
    EXPECT_THAT(shown.text("settings-panel").value_or(""),
                ::testing::Not(HasSubstr("not configured")));
  }
  EXPECT_EQ(shown.text("teams-auth-result"),
            "The desktop's keyring is locked, so the sign-in cannot be read.");
  render("general");
  EXPECT_THAT(shown.text("settings-panel").value_or(""), HasSubstr("Europe/Paris"));
}

// The stored sign-in belongs to one client ID and tenant, so a change of either makes it useless.
// Values are compared after trimming: " common " equals the saved "common" and keeps the sign-in.
TEST_F(SettingsPageTest, ChangingTheClientIdOrTenantSignsOutAndOtherTeamsEditsKeepTheSignIn) {
  app.context.settings.set("teams.client_id", "app-1");
  app.context.settings.set("teams.tenant", "common");
  struct Case {
    std::string key, typed;
    bool signedOut;
  };
  const std::vector<Case> cases{{"teams.ics_url", "https://cal.example/a.ics", false},
                                {"teams.tenant", " common ", false},
                                {"teams.tenant", "contoso", true},
                                {"teams.client_id", "app-2", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + "=" + c.typed);
    // Written anew for each case, since the case before may have signed out. The settings do carry
    // over: the last case starts from tenant contoso and changes the client ID alone.
    secrets->write("teams.oauth_token", "{\"refresh_token\":\"r\"}");
    render("teams");
    EXPECT_EQ(shown.text("teams-auth-result"), "Signed in.");
    Fields fields = formOf("teams");
    fields[c.key] = c.typed;
    submit(fields);
    // The token itself has to be gone from the secret store, not just the words on the page.
    EXPECT_EQ(secrets->read("teams.oauth_token").has_value(), !c.signedOut);
    EXPECT_EQ(shown.text("teams-auth-result"), c.signedOut ? "Not signed in." : "Signed in.");
    EXPECT_EQ(shown.text("teams-sign-in"), c.signedOut ? "Sign in to Microsoft" : "Sign in again");
  }
}

TEST_F(SettingsPageTest, TheTeamsSubPageReadsItsSignInOffTheLoop) {
  secrets->write("teams.oauth_token", "{\"refresh_token\":\"r\"}");
  // The Secret Service does not answer for now.
  secrets->holdReads();
  // Counts the callbacks; shared with them because they run later, from the loop.
  auto loads = std::make_shared<int>(0);
  // Asks for the sub-page without waiting, unlike render, so that two requests can be open at
  // once.
  const auto load = [&] {
    page->load("teams", [this, loads](PageLoad loaded) {
      ++*loads;
      loaded.render(app.view, "app");
    });
  };
  const auto asked = std::chrono::steady_clock::now();
  load();
  ASSERT_TRUE(secrets->waitForHeldRead());
  // Asked again meanwhile, as a second route change would.
  load();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
  app.loop.runUntilIdle();
  // Even an idle loop has called nobody back, as the page cannot be drawn before the sign-in is
  // read.
  EXPECT_EQ(*loads, 0);

  secrets->releaseReads();
  // Both requests are answered. A second one that replaced the first would leave its caller
  // waiting for good.
  ASSERT_TRUE(app.loop.runUntil([&] { return *loads == 2; }, 10s));
  EXPECT_EQ(shown.text("teams-auth-result"), "Signed in.");
}

// The sign-in uses the saved client ID, so an unsaved edit stops it first. With nothing saved and
// "app-2" typed, the message asks for a save; the one about a missing ID comes when the field is
// blank as well.
TEST_F(SettingsPageTest, TheSignInIsRefusedUntilTheClientIdAndTenantAreSaved) {
  struct Case {
    std::string savedClient, typedClient, message;
  };
  const std::vector<Case> cases{
      {"app-1", "app-2", "Save the client ID and tenant first."},
      {"", "app-2", "Save the client ID and tenant first."},
      {"", "", "Set the client ID of your Azure app first."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typedClient);
    app.context.settings.set("teams.client_id", c.savedClient);
    render("teams");
    if (c.typedClient != c.savedClient) type("teams.client_id", c.typedClient);
    click("teams-sign-in");
    EXPECT_EQ(shown.text("teams-auth-result"), c.message);
    EXPECT_TRUE(shown.hasClass("teams-auth-result", "failed"));
    EXPECT_EQ(shown.attribute("teams-device", "hidden"), "");
    // Types the saved ID back, which empties the draft; left in place, the edit would be shown
    // again by the next case's render and refuse it for the wrong reason.
    type("teams.client_id", c.savedClient);
  }
}

// The first click arms the button and changes its label, and the second one deletes. Of the four
// events, the three Teams meetings go and the GitHub commit stays.
TEST_F(SettingsPageTest, DeletingTheTeamsMeetingsTakesTwoClicks) {
  for (int i = 0; i < 3; ++i) {
    test::seedEvent(app.db, {.source = "teams", .type = "meeting", .title = "Stand-up"});
  }
  test::seedEvent(app.db, {.source = "github", .type = "commit", .title = "Fix"});
  render("teams");
  click("delete-teams");
  EXPECT_EQ(shown.text("delete-teams"), "Click again to delete them");
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM events"), 4);
  click("delete-teams");
  EXPECT_EQ(shown.text("delete-teams-result"), "3 meeting(s) deleted.");
  EXPECT_TRUE(shown.hasClass("delete-teams-result", "ok"));
  EXPECT_EQ(shown.text("delete-teams"), "Delete collected Teams meetings");
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM events"), 1);

  // A render disarms it.
  click("delete-teams");
  render("teams");
  // Had the render left the button armed, this click would have deleted and brought back the first
  // label. Asking again shows that it merely armed it once more.
  click("delete-teams");
  EXPECT_EQ(shown.text("delete-teams"), "Click again to delete them");
}

TEST_F(SettingsPageTest, TheDatabaseSubPageShowsTheFileOrSaysItCannotBeKnown) {
  std::vector<std::filesystem::path> revealed;
  // The callback records the file instead of opening a folder. It gets the path of the database
  // file itself, not that of its directory.
  app.context.revealInFolder = [&](const std::filesystem::path& file) { revealed.push_back(file); };
  render("database");
  EXPECT_EQ(shown.text("database-path"), (app.dir.path() / "vetrolog.db").string());
  click("reveal-db");
  EXPECT_EQ(revealed, std::vector<std::filesystem::path>{app.dir.path() / "vetrolog.db"});

  // An exception from the callback must end as a toast with its text and not leave the event
  // handler.
  app.context.revealInFolder = [](const std::filesystem::path&) {
    throw std::runtime_error("No file manager answered.");
  };
  click("reveal-db");
  EXPECT_EQ(app.view.ofType("toast").back()["message"], "No file manager answered.");

  // The path is built from the configuration directory. Without one, the page leaves the path
  // element out and says so, rather than show a bare file name.
  app.context.configDir.clear();
  render("database");
  EXPECT_EQ(shown.text("database-path"), std::nullopt);
  EXPECT_EQ(shown.text("database-path-unknown"), "The location of the database could not be read.");
}

TEST_F(SettingsPageTest, ShowRevealsASecretFieldAndHideMasksItAgain) {
  render("github");
  EXPECT_EQ(shown.attribute("set-github-token", "type"), "password");
  EXPECT_EQ(shown.attribute("set-github-token", "autocomplete"), "off");
  EXPECT_EQ(shown.attribute("set-github-token", "spellcheck"), "false");
  // The data names the setting's key and not the id of the element. The same action switches both
  // ways, so a second click masks the field again.
  click("show-secret", {{"field", "github.token"}});
  EXPECT_EQ(shown.attribute("set-github-token", "type"), "text");
  EXPECT_EQ(shown.text("set-github-token-show"), "Hide");
  click("show-secret", {{"field", "github.token"}});
  EXPECT_EQ(shown.attribute("set-github-token", "type"), "password");
  EXPECT_EQ(shown.text("set-github-token-show"), "Show");
}

// The Backfill History sub-page over scripted sources on real threads.
struct BackfillPageTest : SettingsPageTest {
  std::shared_ptr<test::ScriptedSource> github =
      std::make_shared<test::ScriptedSource>("github", test::eventsPerWindow("github", 1));
  // Pauses asked for between days, in milliseconds. The backfill appends to them from its own
  // thread, so the mutex guards each access.
  std::vector<std::int64_t> waits;
  std::mutex mutex;
  // While holdDays is set, each day takes one permit before it can end.
  std::counting_semaphore<8> gate{0};
  std::atomic<bool> holdDays = false;
  std::atomic<int> entered = 0;

  BackfillPageTest() {
    app.context.settings.set("github.username", "octo");
    app.context.settings.set("github.token", "t");
    // Replaces the plain source above by one that can be held. It counts the call before it
    // blocks, so a test can wait on entered and know that a day is in progress.
    github = std::make_shared<test::ScriptedSource>(
        "github", [this](const collect::CollectWindow& window, int call) {
          ++entered;
          if (holdDays) gate.acquire();
          return test::eventsPerWindow("github", 1)(window, call);
        });
    // The base class built its page without these sources, so it is replaced here by one that
    // collects from the script.
    page = std::make_unique<SettingsPage>(app.context, test::scriptedCollectors({github}));
    // Records the pause and returns at once, so a run does not take its real pace.
    core::setSleeper([this](std::int64_t ms, std::stop_token) {
      std::scoped_lock lock(mutex);
      waits.push_back(ms);
    });
    // A day then takes no time at all, whatever the machine's load.
    core::setClock([now = std::chrono::system_clock::now()] { return now; });
  }
  ~BackfillPageTest() override {
    // The sleeper captures this fixture and is shared by the whole process, so both hooks are
    // cleared before the members they use go away.
    core::setClock({});
    core::setSleeper({});
  }

  // Returns while the run may still be going; a test calls finished before it looks at the result.
  void start(Fields fields) {
    EXPECT_TRUE(page->handle(SubmitEvent{.form = "backfill-form", .fields = std::move(fields)}));
  }
  bool finished() {
    return app.loop.runUntil([&] { return !page->backfill().running; }, 10s);
  }
  std::string output() { return shown.text("backfill-output").value_or("(no output)"); }
};

TEST_F(BackfillPageTest, TheFormsBlanksMeanTodayAndTheDefaultPace) {
  const std::string today = core::formatDay(core::activityToday("UTC"));
  const std::string yesterday = core::formatDay(core::activityToday("UTC").minusDays(1));
  render("backfill");
  EXPECT_EQ(shown.attribute("backfill-until", "value"), today);
  EXPECT_EQ(shown.attribute("backfill-since", "value"), "2023-01-01");
  // The fixture gives GitHub a user name and a token, so it comes checked; Jira has nothing set
  // and does not.
  EXPECT_TRUE(shown.attribute("backfill-source-github", "checked"));
  EXPECT_FALSE(shown.attribute("backfill-source-jira", "checked"));

  start({{"since", yesterday}, {"until", ""}, {"delay", ""}, {"source-github", "github"}});
  ASSERT_TRUE(finished());
  EXPECT_EQ(github->calls().size(), 2u);
  {
    std::scoped_lock lock(mutex);
    // The blank delay became 2100 ms, with one pause for each of the two days. The clock stands
    // still, so the figures are exact.
    EXPECT_EQ(waits, (std::vector<std::int64_t>{2100, 2100}));
  }
  // The run goes backwards, from the newest day to the oldest.
  EXPECT_EQ(output().rfind("Collecting 2 day(s) from " + today + " back to " + yesterday, 0), 0u)
      << output();
  EXPECT_FALSE(shown.hasClass("backfill-output", "failed"));
  EXPECT_EQ(shown.attribute("backfill-output", "hidden"), std::nullopt);
  EXPECT_EQ(shown.attribute("backfill-start", "disabled"), std::nullopt);
  EXPECT_EQ(shown.attribute("backfill-stop", "hidden"), "");
}

TEST_F(BackfillPageTest, RefusalsShowInTheOutputOrAsANoticeAndStartNothing) {
  render("backfill");
  start({{"since", "2024-01-01"}, {"until", ""}, {"delay", "0"}});
  EXPECT_EQ(app.view.ofType("toast").back()["message"], "Pick at least one source.");
  EXPECT_FALSE(page->backfill().running);

  // A blank end means today, but a blank start has no default and is refused as an invalid date. A
  // failed run can be started again, as the next submit shows.
  start({{"since", ""}, {"until", ""}, {"delay", "0"}, {"source-github", "github"}});
  ASSERT_TRUE(finished());
  EXPECT_EQ(output(), R"(Invalid date "": use YYYY-MM-DD, today or yesterday.)");
  EXPECT_TRUE(shown.hasClass("backfill-output", "failed"));

  // Held until the test ends, as a collection in progress would hold it. The backfill needs the
  // same job slot and must not start beside it.
  core::JobLease collection = app.jobs.acquire("collection");
  start({{"since", "today"}, {"until", ""}, {"delay", "0"}, {"source-github", "github"}});
  EXPECT_FALSE(page->backfill().running);
  EXPECT_EQ(output(), "Wait for the collection in progress to finish, then try again.");
  EXPECT_TRUE(shown.hasClass("backfill-output", "failed"));
  // Checked after all three refusals: none of them got as far as asking the source.
  EXPECT_TRUE(github->calls().empty());
}

TEST_F(BackfillPageTest, StopWaitsForTheDayAndTheLinesOutliveTheSubPage) {
  // Set before the start, so the first day is sure to block.
  holdDays = true;
  render("backfill");
  start({{"since", "2024-01-01"},
         {"until", "2024-01-03"},
         {"delay", "0"},
         {"source-github", "github"}});
  // The job is taken before handle returns, so a collection is shut out from the first moment.
  EXPECT_EQ(app.jobs.current(), "backfill");
  EXPECT_EQ(shown.attribute("backfill-start", "disabled"), "");
  EXPECT_EQ(shown.attribute("backfill-stop", "hidden"), std::nullopt);

  // Stopped while the first day is being collected.
  ASSERT_TRUE(app.loop.runUntil([&] { return entered == 1; }, 10s));
  click("backfill-stop");
  EXPECT_EQ(shown.text("backfill-stop"), "Stopping after this day…");
  EXPECT_EQ(shown.attribute("backfill-stop", "disabled"), "");
  // Elsewhere and back: the running state and its label are still there.
  render("database");
  render("backfill");
  EXPECT_EQ(shown.text("backfill-stop"), "Stopping after this day…");
  EXPECT_EQ(shown.attribute("backfill-start", "disabled"), "");

  // More permits than the three days could use: if the run wrongly went on, it would end and fail
  // the count below instead of hanging.
  gate.release(4);
  ASSERT_TRUE(finished());
  EXPECT_EQ(github->calls().size(), 1u);
  EXPECT_EQ(app.jobs.current(), std::nullopt);
  // The newest day, 2024-01-03, was in progress and is finished; the stop takes effect before the
  // next one, 2024-01-02.
  EXPECT_NE(output().find("Stopped before 2024-01-02: 1 day(s) collected."), std::string::npos);
  EXPECT_EQ(shown.text("backfill-stop"), "Stop");
  render("general");
  render("backfill");
  // The lines are kept by the page and not by the markup, so they are back after another sub-page
  // was shown.
  EXPECT_NE(output().find("2024-01-03  github 1  (1/3)"), std::string::npos);
}

// A listed zone leaves the list as it is, without a duplicate. One that is missing is put in
// front, so the form can still show it as selected and a save does not change it unnoticed.
TEST(ZoneChoices, ASavedZoneTheSystemNoLongerListsIsOfferedFirst) {
  const std::vector<std::string> listed = core::listZoneNames();
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(zoneChoices("Europe/Paris"), listed);
  const std::vector<std::string> withOld = zoneChoices("Asia/Old_Capital");
  ASSERT_EQ(withOld.size(), listed.size() + 1);
  EXPECT_EQ(withOld.front(), "Asia/Old_Capital");
}

}  // namespace
}  // namespace vetrolog::ui::settings
