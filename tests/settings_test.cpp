#include "store/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <vector>

#include "core/text.h"
#include "core/time.h"
#include "store/migrations.h"
#include "support/memory_secret_store.h"
#include "support/temp_dir.h"

namespace vetrolog::store {
namespace {

using Errors = std::map<std::string, std::string>;

// A record in which every value is valid.
Settings validSettings() {
  Settings settings = defaultSettings();
  settings.set("timezone", "Europe/Paris");
  return settings;
}

struct ValidationCase {
  std::string key;
  std::string value;
  std::string message;  // empty when the value is valid
};

TEST(ValidateSettings, AcceptsAndRejectsEachValueWithItsMessage) {
  const std::string zone = "Unknown timezone.";
  const std::string time = "A time of day, HH:MM (00:00 for midnight).";
  const std::string minutes = "A number of minutes between 0 (off) and 1440.";
  const std::string url = "Must be a URL starting with https:// (or http://).";
  const std::string keys = "Project keys separated by commas, like KOMB, DEVOPS.";
  const std::vector<ValidationCase> cases = {
      {"timezone", "Europe/Berlin", ""},
      {"timezone", " UTC ", ""},
      {"timezone", "Mars/Olympus_Mons", zone},
      {"timezone", "", zone},
      {"day_start", "00:00", ""},
      {"day_start", "23:59", ""},
      {"day_start", " 07:30 ", ""},
      {"day_start", "24:00", time},
      {"day_start", "7:30", time},
      {"day_start", "12:60", time},
      {"day_start", "07:30:00", time},
      {"day_start", "", time},
      {"auto_collect_minutes", "0", ""},
      {"auto_collect_minutes", "1440", ""},
      {"auto_collect_minutes", " 60 ", ""},
      {"auto_collect_minutes", "0060", ""},
      {"auto_collect_minutes", "1441", minutes},
      {"auto_collect_minutes", "-5", minutes},
      {"auto_collect_minutes", "1.5", minutes},
      {"auto_collect_minutes", "1e3", minutes},
      {"auto_collect_minutes", "", minutes},
      {"auto_collect_minutes", "99999999999999999999999", minutes},
      {"gitlab.url", "https://gitlab.example.com", ""},
      {"gitlab.url", "HTTPS://GitLab.example.com", ""},
      {"gitlab.url", "Http://localhost:8080", ""},
      {"gitlab.url", " https://gitlab.example.com/ ", ""},
      {"gitlab.url", "", ""},
      {"gitlab.url", "   ", ""},
      {"gitlab.url", "https://", url},
      {"gitlab.url", "https:///gitlab", url},
      {"gitlab.url", "https:// gitlab", url},
      {"gitlab.url", "gitlab.example.com", url},
      {"gitlab.url", "webcal://gitlab.example.com", url},
      {"jira.url", "https://example.atlassian.net", ""},
      {"jira.url", "http://", url},
      {"jira.url", "webcal://example.com/calendar.ics", url},
      {"jira.url", "ftp://example.com", url},
      {"teams.ics_url", "webcal://outlook.office365.com/owa/calendar/x/calendar.ics", ""},
      {"teams.ics_url", "WEBCAL://outlook.office365.com/calendar.ics", ""},
      {"teams.ics_url", "https://outlook.office365.com/calendar.ics", ""},
      {"teams.ics_url", "webcal://", url},
      {"teams.ics_url", "ftp://example.com/calendar.ics", url},
      {"jira.project_keys", "KOMB", ""},
      {"jira.project_keys", "  KOMB , DEVOPS  ", ""},
      {"jira.project_keys", "A, A_1, b2", ""},
      {"jira.project_keys", "   ", ""},
      {"jira.project_keys", "KOMB,,DEVOPS", keys},
      {"jira.project_keys", "KOMB,", keys},
      {"jira.project_keys", "KOMB-1", keys},
      {"jira.project_keys", "1KOMB", keys},
      {"jira.project_keys", "KOMB DEVOPS", keys},
  };
  for (const ValidationCase& test : cases) {
    Settings settings = validSettings();
    settings.set(test.key, test.value);
    const Errors expected = test.message.empty() ? Errors{} : Errors{{test.key, test.message}};
    EXPECT_EQ(validateSettings(settings), expected) << test.key << " = \"" << test.value << "\"";
  }
}

TEST(ValidateSettings, ReportsEveryInvalidKeyAndLeavesTheOthersAlone) {
  Settings settings = validSettings();
  settings.set("timezone", "Nowhere");
  settings.set("day_start", "noon");
  settings.set("auto_collect_minutes", "often");
  settings.set("jira.url", "example.com");
  // Keys without rules accept anything.
  settings.set("github.token", " ");
  settings.set("teams.tenant", "");
  EXPECT_EQ(validateSettings(settings),
            (Errors{{"auto_collect_minutes", "A number of minutes between 0 (off) and 1440."},
                    {"day_start", "A time of day, HH:MM (00:00 for midnight)."},
                    {"jira.url", "Must be a URL starting with https:// (or http://)."},
                    {"timezone", "Unknown timezone."}}));
}

TEST(DefaultSettings, HasTheFourteenKeysWithTheirDefaults) {
  const Settings settings = defaultSettings();
  ASSERT_EQ(settings.values().size(), SETTING_KEYS.size());
  for (const std::string_view key : SETTING_KEYS) EXPECT_TRUE(settings.has(key)) << key;
  EXPECT_EQ(settings.get("timezone"), core::defaultTimeZone());
  EXPECT_TRUE(core::isValidZone(settings.get("timezone")));
  EXPECT_EQ(settings.get("day_start"), "00:00");
  EXPECT_EQ(settings.get("auto_collect_minutes"), "60");
  EXPECT_EQ(settings.get("gitlab.url"), "https://gitlab.com");
  EXPECT_EQ(settings.get("jira.project_keys"), "KOMB");
  EXPECT_EQ(settings.get("teams.tenant"), "common");
  for (const char* key : {"github.username", "github.token", "gitlab.token", "jira.url",
                          "jira.email", "jira.token", "teams.ics_url", "teams.client_id"}) {
    EXPECT_EQ(settings.get(key), "") << key;
  }
  EXPECT_TRUE(validateSettings(settings).empty());
}

TEST(DefaultSettings, TheGitlabAddressCanBePointedElsewhere) {
  ::setenv("VETROLOG_GITLAB_URL", "http://127.0.0.1:8929", 1);
  const Settings settings = defaultSettings();
  ::unsetenv("VETROLOG_GITLAB_URL");
  EXPECT_EQ(settings.get("gitlab.url"), "http://127.0.0.1:8929");
  EXPECT_EQ(defaultSettings().get("gitlab.url"), "https://gitlab.com");
}

class SettingsStore : public ::testing::Test {
 protected:
  SettingsStore() : db(openAppDatabase(dir.path())) { runMigrations(db); }

  // Value of the key's row: none for no row, "NULL" for a NULL value.
  std::optional<std::string> row(const std::string& key) {
    const Rows rows = db.select("SELECT value FROM settings WHERE key = ?", {key});
    if (rows.empty()) return std::nullopt;
    return rows[0].optionalText("value").value_or("NULL");
  }

  test::TempDir dir;
  Database db;
  test::MemorySecretStore secrets;
};

TEST_F(SettingsStore, EmptyTableGivesTheDefaults) {
  EXPECT_EQ(loadSettings(db, secrets), defaultSettings());
}

TEST_F(SettingsStore, LoadTakesStoredValuesAsTheyAreAndSkipsNullsAndOtherKeys) {
  db.execute("INSERT INTO settings (key, value) VALUES (?, ?), (?, ?), (?, ?), (?, ?), (?, ?)",
             {"jira.url", kNull, "jira.project_keys", kNull, "day_start", " 07:00 ", "unknown.key",
              "x", "teams.oauth_token", "{\"access_token\":\"a\"}"});
  Settings expected = defaultSettings();
  expected.set("day_start", " 07:00 ");
  EXPECT_EQ(loadSettings(db, secrets), expected);
}

TEST_F(SettingsStore, SaveTrimsTheEndsWritesEveryKeyAndKeepsSecretsOutOfTheTable) {
  Settings settings = defaultSettings();
  settings.set("jira.project_keys", "  KOMB , DEVOPS  ");
  settings.set("github.username", "\tocto\n");
  settings.set("github.token", "  ghp_secret  ");
  settings.set("teams.ics_url", " webcal://example.com/calendar.ics ");
  saveSettings(db, secrets, settings);

  EXPECT_EQ(db.select("SELECT key FROM settings").size(), SETTING_KEYS.size());
  EXPECT_EQ(row("jira.project_keys"), "KOMB , DEVOPS");
  EXPECT_EQ(row("github.username"), "octo");
  EXPECT_EQ(row("gitlab.url"), "https://gitlab.com");
  for (const std::string_view key : SECRET_SETTING_KEYS) {
    EXPECT_EQ(row(std::string(key)), "NULL") << key;
  }
  EXPECT_EQ(secrets.entries(), (std::map<std::string, std::string>{
                                   {"github.token", "ghp_secret"},
                                   {"teams.ics_url", "webcal://example.com/calendar.ics"}}));

  Settings trimmed = settings;
  for (const auto& [key, value] : settings.values()) trimmed.set(key, core::trim(value));
  EXPECT_EQ(loadSettings(db, secrets), trimmed);

  // An emptied secret removes its entry; saving never touches other entries.
  secrets.write("teams.oauth_token", "{}");
  trimmed.set("github.token", "   ");
  saveSettings(db, secrets, trimmed);
  EXPECT_EQ(secrets.entries(), (std::map<std::string, std::string>{
                                   {"teams.ics_url", "webcal://example.com/calendar.ics"},
                                   {"teams.oauth_token", "{}"}}));
  EXPECT_EQ(loadSettings(db, secrets).get("github.token"), "");
}

TEST_F(SettingsStore, ASaveThatFailsAnywhereChangesNothing) {
  Settings first = defaultSettings();
  first.set("github.username", "octo");
  first.set("github.token", "ghp_old");
  first.set("jira.token", "jira-old");
  saveSettings(db, secrets, first);
  const auto table = [&] {
    std::map<std::string, std::string> values;
    for (const Row& r : db.select("SELECT key, value FROM settings")) {
      values[r.text("key")] = r.optionalText("value").value_or("NULL");
    }
    return values;
  };
  const auto rowsBefore = table();
  const auto secretsBefore = secrets.entries();

  Settings second = first;
  second.set("github.username", "other");
  second.set("github.token", "ghp_new");
  second.set("gitlab.token", "glpat-new");
  second.set("jira.token", "");
  second.set("teams.ics_url", "https://example.com/calendar.ics");
  second.set("teams.client_id", "client");
  struct Case {
    const char* name;
    std::function<void()> breakIt;
    std::function<void()> mendIt;
  };
  const std::vector<Case> cases{
      {"the last secret cannot be stored", [&] { secrets.failWritesOf("teams.ics_url"); },
       [&] { secrets.failWritesOf(""); }},
      {"a row cannot be written after every secret was stored",
       [&] {
         db.execute(
             "CREATE TRIGGER refuse BEFORE UPDATE ON settings WHEN NEW.key = 'teams.client_id' "
             "BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
       },
       [&] { db.execute("DROP TRIGGER refuse"); }},
      {"the keyring is locked", [&] { secrets.setLocked(true); },
       [&] { secrets.setLocked(false); }},
  };
  for (const Case& c : cases) {
    c.breakIt();
    EXPECT_THROW(saveSettings(db, secrets, second), std::runtime_error) << c.name;
    c.mendIt();
    EXPECT_EQ(table(), rowsBefore) << c.name;
    EXPECT_EQ(secrets.entries(), secretsBefore) << c.name;
  }
  saveSettings(db, secrets, second);
  EXPECT_EQ(loadSettings(db, secrets).get("github.username"), "other");
  EXPECT_EQ(secrets.entries(), (std::map<std::string, std::string>{
                                   {"github.token", "ghp_new"},
                                   {"gitlab.token", "glpat-new"},
                                   {"teams.ics_url", "https://example.com/calendar.ics"}}));
}

TEST_F(SettingsStore, ALockedKeyringIsToldApartFromAnEmptyOneAndReadAgainLater) {
  secrets.write("github.token", "ghp_kept");
  secrets.write("jira.token", "jira-kept");
  secrets.setLocked(true);
  LoadedSettings loaded = readSettings(db, secrets);
  EXPECT_EQ(loaded.settings.get("github.token"), "");
  EXPECT_EQ(loaded.lockedSecrets, (std::set<std::string>{"github.token", "jira.token"}));
  EXPECT_EQ(rereadSecrets(secrets, loaded.settings, loaded.lockedSecrets), loaded.lockedSecrets);

  secrets.setLocked(false);
  EXPECT_TRUE(rereadSecrets(secrets, loaded.settings, loaded.lockedSecrets).empty());
  EXPECT_EQ(loaded.settings.get("github.token"), "ghp_kept");
  EXPECT_EQ(loaded.settings.get("jira.token"), "jira-kept");
  EXPECT_TRUE(readSettings(db, secrets).lockedSecrets.empty());
}

TEST_F(SettingsStore, ALegacyClearTextSecretIsUsedUntilTheNextSave) {
  db.execute("INSERT INTO settings (key, value) VALUES (?, ?), (?, ?)",
             {"gitlab.token", "glpat-legacy", "jira.token", "legacy-jira"});
  secrets.write("jira.token", "from-store");
  Settings settings = loadSettings(db, secrets);
  EXPECT_EQ(settings.get("gitlab.token"), "glpat-legacy");
  EXPECT_EQ(settings.get("jira.token"), "from-store");
  EXPECT_EQ(getSetting(db, secrets, "gitlab.token"), "glpat-legacy");

  saveSettings(db, secrets, settings);
  EXPECT_EQ(row("gitlab.token"), "NULL");
  EXPECT_EQ(row("jira.token"), "NULL");
  EXPECT_EQ(secrets.read("gitlab.token"), "glpat-legacy");
  EXPECT_EQ(loadSettings(db, secrets), settings);
}

TEST_F(SettingsStore, SingleKeysAreStoredAsGivenAndRemovedWithNone) {
  EXPECT_EQ(getSetting(db, secrets, "teams.tenant"), std::nullopt);
  setSetting(db, secrets, "teams.tenant", " contoso ");
  EXPECT_EQ(getSetting(db, secrets, "teams.tenant"), " contoso ");
  setSetting(db, secrets, "teams.tenant", std::nullopt);
  EXPECT_EQ(row("teams.tenant"), std::nullopt);
  EXPECT_EQ(getSetting(db, secrets, "teams.tenant"), std::nullopt);

  db.execute("INSERT INTO settings (key, value) VALUES (?, ?)", {"jira.url", kNull});
  EXPECT_EQ(getSetting(db, secrets, "jira.url"), std::nullopt);
}

TEST_F(SettingsStore, TheSignInTokenLivesInTheSecretStore) {
  const std::string token = R"({"access_token":"a","refresh_token":"r","expires_at":1})";
  // A clear-text row of an older release is read until the first write.
  db.execute("INSERT INTO settings (key, value) VALUES (?, ?)", {"teams.oauth_token", "{}"});
  EXPECT_EQ(getSetting(db, secrets, "teams.oauth_token"), "{}");

  setSetting(db, secrets, "teams.oauth_token", token);
  EXPECT_EQ(row("teams.oauth_token"), "NULL");
  EXPECT_EQ(secrets.read("teams.oauth_token"), token);
  EXPECT_EQ(getSetting(db, secrets, "teams.oauth_token"), token);
  EXPECT_FALSE(loadSettings(db, secrets).has("teams.oauth_token"));

  setSetting(db, secrets, "teams.oauth_token", std::nullopt);
  EXPECT_EQ(row("teams.oauth_token"), std::nullopt);
  EXPECT_EQ(secrets.read("teams.oauth_token"), std::nullopt);
  EXPECT_EQ(getSetting(db, secrets, "teams.oauth_token"), std::nullopt);
}

TEST_F(SettingsStore, AFailingSecretWriteKeepsTheOldRow) {
  db.execute("INSERT INTO settings (key, value) VALUES (?, ?)", {"github.token", "legacy"});
  secrets.failWrites(true);
  EXPECT_THROW(setSetting(db, secrets, "github.token", "new"), std::runtime_error);
  EXPECT_EQ(row("github.token"), "legacy");
}

struct ConfiguredCase {
  std::string source;
  std::map<std::string, std::string> values;
  bool configured;
};

TEST(IsSourceConfigured, NeedsEveryValueOfTheSource) {
  const std::vector<ConfiguredCase> cases = {
      {"github", {{"github.username", "octo"}, {"github.token", "t"}}, true},
      {"github", {{"github.token", "t"}}, false},
      {"github", {{"github.username", "  "}, {"github.token", "t"}}, false},
      {"gitlab", {{"gitlab.token", "t"}}, true},  // the default address counts
      {"gitlab", {{"gitlab.url", " "}, {"gitlab.token", "t"}}, false},
      {"gitlab", {}, false},
      {"jira", {{"jira.url", "u"}, {"jira.email", "e"}, {"jira.token", "t"}}, true},
      {"jira", {{"jira.url", "u"}, {"jira.token", "t"}}, false},
      {"teams", {{"teams.ics_url", "webcal://example.com/c.ics"}}, true},
      {"teams", {{"teams.client_id", "id"}}, true},
      {"teams", {{"teams.tenant", "contoso"}}, false},
      {"manual", {{"github.username", "octo"}, {"github.token", "t"}}, false},
  };
  for (const ConfiguredCase& test : cases) {
    Settings settings = defaultSettings();
    for (const auto& [key, value] : test.values) settings.set(key, value);
    EXPECT_EQ(isSourceConfigured(test.source, settings), test.configured)
        << test.source << " with " << test.values.size() << " values";
  }
}

}  // namespace
}  // namespace vetrolog::store
