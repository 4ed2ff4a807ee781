#pragma once

#include <string>
#include <string_view>

#include "ui/html.h"
#include "ui/settings/settings_view.h"
#include "ui/view.h"
#include "update/update_state.h"

namespace vetrolog::ui::settings {

// Element ids that the page's controller addresses.
inline constexpr std::string_view kSettingsForm = "settings-form";
inline constexpr std::string_view kSettingsResult = "settings-result";

// Below a secret field whose stored value the locked keyring keeps back.
inline constexpr const char* kSecretLockedText =
    "The desktop's keyring is locked, so the stored value cannot be read. Left empty, it stays "
    "as it is.";

// The whole settings page of the view: header, navigation and the panel of
// its sub-page.
SafeHtml settingsPageMarkup(const SettingsView& view);

// The marks after a sub-page's label in the navigation: "•" when it has
// unsaved edits, "✓" when its source is configured on the saved settings.
SafeHtml navMarks(bool unsaved, bool configured);
// The id of the element that holds a sub-page's marks.
std::string navMarksId(std::string_view page);

// Pieces the sub-pages share.

// The form of a form sub-page around its body, ending with the save bar.
SafeHtml settingsForm(const SafeHtml& body);
// The field of a setting key as the view shows it, with its message or hint.
SafeHtml settingField(const SettingsView& view, std::string_view key);
// The fields of several keys, in order.
SafeHtml settingFields(const SettingsView& view, std::initializer_list<std::string_view> keys);
// The heading of a source sub-page with its "configured" badge.
SafeHtml sourceHeading(const SettingsView& view, std::string_view source, std::string_view heading);
// The "Test connection" button and its result text.
SafeHtml testRow(std::string_view source);
// The id of a source's test result text.
std::string testResultId(std::string_view source);
std::string testButtonId(std::string_view source);
// The id of the "Show" button of a secret field.
std::string showButtonId(std::string_view key);

// The panels, one per sub-page (each in its own file).
SafeHtml generalPanel(const SettingsView& view);
SafeHtml githubPanel(const SettingsView& view);
SafeHtml gitlabPanel(const SettingsView& view);
SafeHtml jiraPanel(const SettingsView& view);
SafeHtml teamsPanel(const SettingsView& view);
SafeHtml backfillPanel(const SettingsView& view);
SafeHtml databasePanel(const SettingsView& view);
SafeHtml updatesPanel(const SettingsView& view);
// The check and install buttons of the Updates sub-page with the status text,
// and the commands that bring them up to a new state.
SafeHtml updateControls(const update::UpdateState& state);
void showUpdateState(View& page, const update::UpdateState& state);

}  // namespace vetrolog::ui::settings
