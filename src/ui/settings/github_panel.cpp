#include "ui/settings/settings_markup.h"

namespace vetrolog::ui::settings {

SafeHtml githubPanel(const SettingsView& view) {
  return html("<section>{}{}</section>", sourceHeading(view, "github", "GitHub"),
              settingsForm(html("<p class=\"hint\">A personal access token: classic with the "
                                "<code>repo</code> scope, or fine-grained with read access.</p>"
                                "{}{}",
                                settingFields(view, {"github.username", "github.token"}),
                                testRow("github"))));
}

}  // namespace vetrolog::ui::settings
