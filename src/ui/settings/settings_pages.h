#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vetrolog::ui::settings {

// One sub-page of the settings page, listed in the navigation column.
struct SettingsSubPage {
  std::string_view id;
  std::string_view label;
  // The source it configures; empty for none.
  std::string_view source;
  // The setting keys its form edits; none for the pages of actions.
  std::span<const std::string_view> fields;

  bool hasForm() const { return !fields.empty(); }
  // "#/settings/{id}".
  std::string route() const;
};

// The sub-pages in navigation order. The first, General, is shown for a
// missing or unknown id.
std::span<const SettingsSubPage> settingsPages();
inline const std::span<const SettingsSubPage> SETTINGS_PAGES = settingsPages();

// The sub-page an id names, General when it names none.
const SettingsSubPage& settingsPageFor(const std::optional<std::string>& id);

// The sub-page whose form holds the key, none for a key of no form.
const SettingsSubPage* pageOfField(std::string_view key);

// "GitHub", "GitLab", "Jira", "Teams"; the name itself for any other.
std::string_view sourceLabel(std::string_view source);

// The four sources in collector order.
std::span<const std::string_view> sourceNames();

// How a field is entered.
enum class InputKind { zoneList, time, number, text, secret, url, email };

struct FieldSpec {
  std::string_view key;
  std::string_view label;
  InputKind kind;
  std::string_view placeholder;
  std::string_view hint;
};

// The form field of a setting key; throws std::out_of_range for a key that no
// form edits.
const FieldSpec& fieldSpec(std::string_view key);

// The element id of a setting's field: "set-" and the key with "." and "_"
// written as "-" ("set-github-token").
std::string fieldId(std::string_view key);

}  // namespace vetrolog::ui::settings
