#include "ui/settings/settings_markup.h"
#include "ui/view.h"

namespace vetrolog::ui::settings {
namespace {

// No check while one runs or an update is being installed.
bool busy(const update::UpdateState& state) {
  return state.status == update::UpdateStatus::checking ||
         state.status == update::UpdateStatus::downloading ||
         state.status == update::UpdateStatus::installing;
}

const char* resultClass(const update::StatusView& view) {
  return view.ok == true ? " ok" : view.ok == false ? " failed" : "";
}

}  // namespace

SafeHtml updateControls(const update::UpdateState& state) {
  const update::StatusView view = update::statusView(state);
  return html(
      "<div class=\"row\"><button type=\"button\" id=\"update-check\" data-action=\"update-check\""
      "{}>Check for updates</button>"
      "<button type=\"button\" class=\"primary\" id=\"update-install\" "
      "data-action=\"update-install\"{}>Update and restart</button>"
      "<span class=\"result{}\" id=\"update-result\" role=\"status\">{}</span></div>",
      busy(state) ? html(" disabled") : SafeHtml(), view.canInstall ? SafeHtml() : html(" hidden"),
      resultClass(view), view.text);
}

void showUpdateState(View& page, const update::UpdateState& state) {
  const update::StatusView view = update::statusView(state);
  page.apply(command::booleanAttr("update-check", "disabled", busy(state)));
  page.apply(command::booleanAttr("update-install", "hidden", !view.canInstall));
  page.apply(command::html("update-result", escapeHtml(view.text)));
  page.apply(command::setClass("update-result", "ok", view.ok == true));
  page.apply(command::setClass("update-result", "failed", view.ok == false));
}

SafeHtml updatesPanel(const SettingsView& view) {
  const SafeHtml installed =
      view.version ? html("<p>Installed version: <strong id=\"installed-version\">{}</strong></p>",
                          *view.version)
                   : html("<p class=\"failed\">The installed version could not be read.</p>");
  const SafeHtml controls =
      view.updates ? updateControls(*view.updates)
                   : html("<p class=\"hint\">This copy of Vetrolog has no updater.</p>");
  return html(
      "<section><h2>Updates</h2>"
      "<p class=\"hint\">Vetrolog looks for a new version when it starts and every six hours. "
      "Every update is checked against Vetrolog's signing key before it is installed; your "
      "database and settings stay as they are.</p>{}{}</section>",
      installed, controls);
}

}  // namespace vetrolog::ui::settings
