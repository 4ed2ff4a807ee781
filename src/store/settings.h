#pragma once

#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "store/database.h"
#include "store/secret_store.h"
#include "store/settings_record.h"

namespace vetrolog::store {

// The fourteen settings, in the order in which they are saved.
inline constexpr std::array<std::string_view, 14> SETTING_KEYS{
    "timezone",     "day_start",       "auto_collect_minutes", "github.username",
    "github.token", "gitlab.url",      "gitlab.token",         "jira.url",
    "jira.email",   "jira.token",      "jira.project_keys",    "teams.ics_url",
    "teams.tenant", "teams.client_id",
};

// The settings kept in the desktop's secret store; their table rows hold NULL.
inline constexpr std::array<std::string_view, 4> SECRET_SETTING_KEYS{
    "github.token",
    "gitlab.token",
    "jira.token",
    "teams.ics_url",
};

// The public GitLab service. The environment variable VETROLOG_GITLAB_URL
// replaces it as the default, so the program can be pointed at a local fake.
inline constexpr std::string_view DEFAULT_GITLAB_URL = "https://gitlab.com";

// True for the secret settings and for the other values that are kept in the
// secret store ("teams.oauth_token").
bool isSecretKey(std::string_view key);

// Every key with its default; the time zone is worked out at each call.
Settings defaultSettings();

// The stored settings over the defaults; secret values from the secret store,
// or from their table row when the store has no entry (an older database).
Settings loadSettings(Database& db, SecretStore& secrets);

// The settings, with the secret keys whose entry a locked keyring kept from
// being read (their value is then the table's, usually empty).
struct LoadedSettings {
  Settings settings;
  std::set<std::string> lockedSecrets;
  // Why the secret store could not be read at all; none when it could.
  std::optional<std::string> secretsUnreachable = std::nullopt;
};
LoadedSettings readSettings(Database& db, SecretStore& secrets);

// Reads the `locked` secrets again into `settings`, for when the keyring may
// have been unlocked since; gives the keys that are still locked (all of them
// when the store cannot be reached).
std::set<std::string> rereadSecrets(SecretStore& secrets, Settings& settings,
                                    const std::set<std::string>& locked);

// Stores all fourteen values, trimmed, all or nothing: the secrets first, each
// in the secret store (an empty one removes the entry), then every row in one
// transaction, a secret's row set to NULL. When anything fails the secrets
// changed so far get their earlier values back and no row changes. A missing
// key is saved as empty text.
void saveSettings(Database& db, SecretStore& secrets, const Settings& settings);

// The stored value of any key, or none.
std::optional<std::string> getSetting(Database& db, SecretStore& secrets, std::string_view key);

// Stores the value as it is, or removes the key (and its secret entry) for none.
void setSetting(Database& db, SecretStore& secrets, std::string_view key,
                const std::optional<std::string>& value);

// Key -> message for every invalid value; empty when all are valid. The values
// are checked as the user typed them (not yet trimmed).
std::map<std::string, std::string> validateSettings(const Settings& settings);

// Whether "github", "gitlab", "jira" or "teams" has the values it needs to
// collect; false for any other name.
bool isSourceConfigured(std::string_view source, const Settings& settings);

// Whether at least one of the four sources is configured.
bool isAnySourceConfigured(const Settings& settings);

}  // namespace vetrolog::store
