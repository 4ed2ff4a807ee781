#include "ui/settings/settings_markup.h"

namespace vetrolog::ui::settings {

SafeHtml jiraPanel(const SettingsView& view) {
  return html(
      "<section>{}{}</section>", sourceHeading(view, "jira", "Jira"),
      settingsForm(html(
          "<p class=\"hint\">An Atlassian API token (id.atlassian.com \u2192 Security \u2192 API "
          "tokens), with the email of the account.</p>{}{}",
          settingFields(view, {"jira.url", "jira.email", "jira.token", "jira.project_keys"}),
          testRow("jira"))));
}

}  // namespace vetrolog::ui::settings
