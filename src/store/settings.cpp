#include "store/settings.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include "core/text.h"
#include "core/time.h"

namespace vetrolog::store {
namespace {

// Kept like the secret settings, but read and written only one key at a time.
constexpr std::string_view kTeamsOauthTokenKey = "teams.oauth_token";

const std::string kUpsert =
    "INSERT INTO settings (key, value) VALUES (?, ?) "
    "ON CONFLICT (key) DO UPDATE SET value = excluded.value";

template <typename Keys>
bool contains(const Keys& keys, std::string_view key) {
  return std::ranges::find(keys, key) != keys.end();
}

std::string defaultGitlabUrl() {
  const char* override = std::getenv("VETROLOG_GITLAB_URL");
  return override && *override ? std::string(override) : std::string(DEFAULT_GITLAB_URL);
}

void storeRow(Database& db, std::string_view key, Value value) {
  db.execute(kUpsert, {std::string(key), std::move(value)});
}

std::optional<std::string> rowValue(Database& db, std::string_view key) {
  const Rows rows = db.select("SELECT value FROM settings WHERE key = ?", {std::string(key)});
  if (rows.empty()) return std::nullopt;
  return rows.front().optionalText("value");
}

// Sets the row of a secret key to NULL. A clear-text value that an older
// release left there is wiped from the file too: its bytes are overwritten, and
// the change is copied from the write-ahead log into the file at once.
void clearSecretRow(Database& db, std::string_view key) {
  if (!rowValue(db, key)) {
    storeRow(db, key, kNull);
    return;
  }
  db.select("PRAGMA secure_delete = ON");
  storeRow(db, key, kNull);
  try {
    db.select("PRAGMA wal_checkpoint(PASSIVE)");
  } catch (const std::runtime_error&) {
    // Inside a caller's transaction no checkpoint can run; SQLite's own
    // checkpoint folds the change in later.
  }
}

}  // namespace

bool isSecretKey(std::string_view key) {
  return key == kTeamsOauthTokenKey || contains(SECRET_SETTING_KEYS, key);
}

Settings defaultSettings() {
  Settings settings;
  settings.set("timezone", core::defaultTimeZone());
  settings.set("day_start", "00:00");
  settings.set("auto_collect_minutes", "60");
  settings.set("github.username", "");
  settings.set("github.token", "");
  settings.set("gitlab.url", defaultGitlabUrl());
  settings.set("gitlab.token", "");
  settings.set("jira.url", "");
  settings.set("jira.email", "");
  settings.set("jira.token", "");
  settings.set("jira.project_keys", "KOMB");
  settings.set("teams.ics_url", "");
  settings.set("teams.tenant", "common");
  settings.set("teams.client_id", "");
  return settings;
}

Settings loadSettings(Database& db, SecretStore& secrets) {
  Settings settings = defaultSettings();
  for (const Row& row : db.select("SELECT key, value FROM settings")) {
    // SQLite lets a TEXT primary key hold NULL, so a hand-edited file may have one.
    if (row.isNull("key") || row.isNull("value")) continue;
    const std::string key = row.text("key");
    if (contains(SETTING_KEYS, key)) settings.set(key, row.text("value"));
  }
  const std::vector<std::string> keys(SECRET_SETTING_KEYS.begin(), SECRET_SETTING_KEYS.end());
  for (auto& [key, secret] : secrets.readAll(keys)) settings.set(key, std::move(secret));
  return settings;
}

void saveSettings(Database& db, SecretStore& secrets, const Settings& settings) {
  for (const std::string_view key : SETTING_KEYS) {
    std::string value = core::trim(settings.get(key));
    if (!isSecretKey(key)) {
      storeRow(db, key, std::move(value));
      continue;
    }
    // The store first: when it fails, a clear-text row of an older release stays
    // as it was instead of being lost.
    if (value.empty()) {
      secrets.remove(std::string(key));
    } else {
      secrets.write(std::string(key), value);
    }
    clearSecretRow(db, key);
  }
}

std::optional<std::string> getSetting(Database& db, SecretStore& secrets, std::string_view key) {
  if (isSecretKey(key)) {
    if (auto secret = secrets.read(std::string(key))) return secret;
  }
  return rowValue(db, key);
}

void setSetting(Database& db, SecretStore& secrets, std::string_view key,
                const std::optional<std::string>& value) {
  if (!value) {
    if (isSecretKey(key)) secrets.remove(std::string(key));
    db.execute("DELETE FROM settings WHERE key = ?", {std::string(key)});
  } else if (isSecretKey(key)) {
    secrets.write(std::string(key), *value);
    clearSecretRow(db, key);
  } else {
    storeRow(db, key, *value);
  }
}

bool isSourceConfigured(std::string_view source, const Settings& settings) {
  const auto filled = [&](std::string_view key) { return core::isFilled(settings.get(key)); };
  if (source == "github") return filled("github.token") && filled("github.username");
  if (source == "gitlab") return filled("gitlab.url") && filled("gitlab.token");
  if (source == "jira") return filled("jira.url") && filled("jira.email") && filled("jira.token");
  if (source == "teams") return filled("teams.client_id") || filled("teams.ics_url");
  return false;
}

bool isAnySourceConfigured(const Settings& settings) {
  return std::ranges::any_of(
      std::array{"github", "gitlab", "jira", "teams"},
      [&](const char* source) { return isSourceConfigured(source, settings); });
}

}  // namespace vetrolog::store
