#include "ui/settings/settings_markup.h"

namespace vetrolog::ui::settings {

SafeHtml databasePanel(const SettingsView& view) {
  const SafeHtml location =
      view.databasePath
          ? html(
                "<div class=\"row\"><span class=\"path\" id=\"database-path\">{}</span>"
                "<button type=\"button\" id=\"reveal-db\" data-action=\"reveal-db\">Show in "
                "folder</button></div>",
                view.databasePath->string())
          : html(
                "<p class=\"failed\" id=\"database-path-unknown\">The location of the database "
                "could not be read.</p>");
  return html(
      "<section><h2>Database</h2>"
      "<p class=\"hint\">Your settings and everything Vetrolog collected are in this one file. "
      "Copy it, with the app closed, to back up your history; updates of the app leave it "
      "untouched.</p>{}"
      "<p class=\"hint\">The tokens, the calendar link and the Microsoft sign-in are kept in the "
      "desktop's secret store, not in this file: a copy restored on another computer keeps every "
      "other setting and the whole history, and the secrets are entered again.</p></section>",
      location);
}

}  // namespace vetrolog::ui::settings
