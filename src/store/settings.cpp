#include "store/settings.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ranges>
#include <utility>
#include <vector>

#include "core/log.h"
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

// Copies what is in the write-ahead log into the file at once, so that a
// clear-text value just wiped leaves no copy behind.
void checkpoint(Database& db) {
  try {
    db.select("PRAGMA wal_checkpoint(PASSIVE)");
  } catch (const std::runtime_error&) {
    // Inside a caller's transaction no checkpoint can run; SQLite's own
    // checkpoint folds the change in later.
  }
}

// Sets the row of a secret key to NULL. A clear-text value that an older
// release left there is wiped from the file too: its bytes are overwritten.
// True when there was such a value; the caller then checkpoints.
bool clearSecretRow(Database& db, std::string_view key) {
  if (!rowValue(db, key)) {
    storeRow(db, key, kNull);
    return false;
  }
  db.select("PRAGMA secure_delete = ON");
  storeRow(db, key, kNull);
  return true;
}

// Writes the secret values of a save, and puts the earlier ones back unless
// the save is committed: a failing save changes nothing.
class SecretChanges {
 public:
  explicit SecretChanges(SecretStore& secrets) : secrets_(secrets) {}
  SecretChanges(const SecretChanges&) = delete;
  SecretChanges& operator=(const SecretChanges&) = delete;
  ~SecretChanges() {
    if (committed_) return;
    for (auto& [key, before] : std::views::reverse(changed_)) {
      try {
        if (before) {
          secrets_.write(key, *before);
        } else {
          secrets_.remove(key);
        }
      } catch (const std::exception& error) {
        core::logError(core::errorMessage(error));
      }
    }
  }

  void store(const std::string& key, const std::string& value) {
    std::optional<std::string> before = secrets_.read(key);
    if (before == (value.empty() ? std::nullopt : std::optional(value))) return;
    // Recorded before the change, so that a half-done write is undone too.
    changed_.emplace_back(key, std::move(before));
    if (value.empty()) {
      secrets_.remove(key);
    } else {
      secrets_.write(key, value);
    }
  }
  void commit() { committed_ = true; }

 private:
  SecretStore& secrets_;
  std::vector<std::pair<std::string, std::optional<std::string>>> changed_;
  bool committed_ = false;
};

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
  return readSettings(db, secrets).settings;
}

LoadedSettings readSettings(Database& db, SecretStore& secrets) {
  Settings settings = defaultSettings();
  for (const Row& row : db.select("SELECT key, value FROM settings")) {
    // SQLite lets a TEXT primary key hold NULL, so a hand-edited file may have one.
    if (row.isNull("key") || row.isNull("value")) continue;
    const std::string key = row.text("key");
    if (contains(SETTING_KEYS, key)) settings.set(key, row.text("value"));
  }
  const std::vector<std::string> keys(SECRET_SETTING_KEYS.begin(), SECRET_SETTING_KEYS.end());
  SecretReading reading = secrets.readAll(keys);
  for (auto& [key, secret] : reading.values) settings.set(key, std::move(secret));
  return {std::move(settings), std::move(reading.locked), std::move(reading.unreachable)};
}

std::set<std::string> rereadSecrets(SecretStore& secrets, Settings& settings,
                                    const std::set<std::string>& locked) {
  if (locked.empty()) return {};
  SecretReading reading = secrets.readAll({locked.begin(), locked.end()});
  // A store that cannot be reached says nothing about the entries: they are
  // still unknown, not gone.
  if (reading.unreachable) return locked;
  for (auto& [key, secret] : reading.values) settings.set(key, std::move(secret));
  return std::move(reading.locked);
}

void saveSettings(Database& db, SecretStore& secrets, const Settings& settings) {
  // The secrets first: the store is the part that fails (unreachable, locked).
  SecretChanges changes(secrets);
  for (const std::string_view key : SECRET_SETTING_KEYS) {
    changes.store(std::string(key), core::trim(settings.get(key)));
  }
  bool wiped = false;
  db.transaction([&] {
    for (const std::string_view key : SETTING_KEYS) {
      if (isSecretKey(key)) {
        wiped = clearSecretRow(db, key) || wiped;
      } else {
        storeRow(db, key, core::trim(settings.get(key)));
      }
    }
  });
  changes.commit();
  if (wiped) checkpoint(db);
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
    if (clearSecretRow(db, key)) checkpoint(db);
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
