#include "ui/settings/settings_markup.h"

namespace vetrolog::ui::settings {

SafeHtml gitlabPanel(const SettingsView& view) {
  return html(
      "<section>{}{}</section>", sourceHeading(view, "gitlab", "GitLab"),
      settingsForm(html("<p class=\"hint\">A personal access token with the "
                        "<code>read_api</code> scope.</p>{}{}",
                        settingFields(view, {"gitlab.url", "gitlab.token"}), testRow("gitlab"))));
}

}  // namespace vetrolog::ui::settings
