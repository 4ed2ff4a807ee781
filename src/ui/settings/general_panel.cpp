#include "ui/settings/settings_markup.h"

namespace vetrolog::ui::settings {

SafeHtml generalPanel(const SettingsView& view) {
  return html("<section><h2>General</h2>{}</section>",
              settingsForm(html(
                  "{}<div class=\"field\"><span>Appearance</span>"
                  "<span class=\"row\"><button type=\"button\" id=\"theme-switch\" role=\"switch\" "
                  "aria-checked=\"false\">Dark mode</button></span>"
                  "<span class=\"hint\">Applies right away and stays on this computer, no need to "
                  "save.</span></div>",
                  settingFields(view, {"timezone", "day_start", "auto_collect_minutes"}))));
}

}  // namespace vetrolog::ui::settings
