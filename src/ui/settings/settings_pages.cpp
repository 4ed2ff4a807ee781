#include "ui/settings/settings_pages.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace vetrolog::ui::settings {
namespace {

constexpr std::array<std::string_view, 3> kGeneralFields{"timezone", "day_start",
                                                         "auto_collect_minutes"};
constexpr std::array<std::string_view, 2> kGitHubFields{"github.username", "github.token"};
constexpr std::array<std::string_view, 2> kGitLabFields{"gitlab.url", "gitlab.token"};
constexpr std::array<std::string_view, 4> kJiraFields{"jira.url", "jira.email", "jira.token",
                                                      "jira.project_keys"};
constexpr std::array<std::string_view, 3> kTeamsFields{"teams.ics_url", "teams.client_id",
                                                       "teams.tenant"};

constexpr std::array<SettingsSubPage, 8> kPages{{
    {"general", "General", "", kGeneralFields},
    {"github", "GitHub", "github", kGitHubFields},
    {"gitlab", "GitLab", "gitlab", kGitLabFields},
    {"jira", "Jira", "jira", kJiraFields},
    {"teams", "Teams", "teams", kTeamsFields},
    {"updates", "Updates", "", {}},
    {"backfill", "Backfill History", "", {}},
    {"database", "Database", "", {}},
}};

constexpr std::array<std::string_view, 4> kSources{"github", "gitlab", "jira", "teams"};

constexpr std::array<FieldSpec, 14> kFields{{
    {"timezone", "Timezone", InputKind::zoneList, "",
     "Decides what \"a day\" is and the times shown."},
    {"day_start", "A day starts at", InputKind::time, "",
     "Activity before this time counts for the day before, for late work past midnight. 00:00 "
     "by default."},
    {"auto_collect_minutes", "Collect automatically every (minutes)", InputKind::number, "",
     "While the app is open; 0 turns it off."},
    {"github.username", "Username", InputKind::text, "", ""},
    {"github.token", "Token", InputKind::secret, "ghp_\u2026", ""},
    {"gitlab.url", "URL", InputKind::url, "https://gitlab.com", ""},
    {"gitlab.token", "Token", InputKind::secret, "glpat-\u2026", ""},
    {"jira.url", "URL", InputKind::url, "https://your-site.atlassian.net", ""},
    {"jira.email", "Email", InputKind::email, "", ""},
    {"jira.token", "API token", InputKind::secret, "", ""},
    {"jira.project_keys", "Project keys", InputKind::text, "KOMB, DEVOPS",
     "Recognised as ticket references in commit titles, branches, comments and meetings, for "
     "every source."},
    {"teams.ics_url", "ICS link", InputKind::secret,
     "https://outlook.office365.com/owa/calendar/\u2026/calendar.ics",
     "Outlook on the web \u2192 Settings \u2192 Calendar \u2192 Shared calendars \u2192 Publish "
     "a calendar, \"Can view all details\", then copy the ICS link. Anyone who has it can read "
     "your calendar."},
    {"teams.client_id", "Client ID", InputKind::text,
     "Azure app (public client) with delegated Calendars.Read", ""},
    {"teams.tenant", "Tenant", InputKind::text, "common", ""},
}};

}  // namespace

std::string SettingsSubPage::route() const {
  return fmt::format("#/settings/{}", id);
}

std::span<const SettingsSubPage> settingsPages() {
  return kPages;
}

const SettingsSubPage& settingsPageFor(const std::optional<std::string>& id) {
  const auto found = std::ranges::find_if(
      kPages, [&](const SettingsSubPage& page) { return id && page.id == *id; });
  return found == kPages.end() ? kPages.front() : *found;
}

const SettingsSubPage* pageOfField(std::string_view key) {
  const auto found = std::ranges::find_if(kPages, [&](const SettingsSubPage& page) {
    return std::ranges::find(page.fields, key) != page.fields.end();
  });
  return found == kPages.end() ? nullptr : &*found;
}

std::string_view sourceLabel(std::string_view source) {
  for (const SettingsSubPage& page : kPages) {
    if (!page.source.empty() && page.source == source) return page.label;
  }
  return source;
}

std::span<const std::string_view> sourceNames() {
  return kSources;
}

const FieldSpec& fieldSpec(std::string_view key) {
  const auto found = std::ranges::find(kFields, key, &FieldSpec::key);
  if (found == kFields.end()) {
    throw std::out_of_range(fmt::format("No settings field edits \"{}\".", key));
  }
  return *found;
}

std::string fieldId(std::string_view key) {
  std::string id = "set-";
  for (const char c : key) id.push_back(c == '.' || c == '_' ? '-' : c);
  return id;
}

}  // namespace vetrolog::ui::settings
