#include "collect/teams/teams_graph_auth.h"
#include "ui/settings/settings_markup.h"

namespace vetrolog::ui::settings {
namespace {

SafeHtml signInRow(bool signedIn, bool locked) {
  return html(
      "<div class=\"row\"><button type=\"button\" id=\"teams-sign-in\" "
      "data-action=\"teams-sign-in\">{}</button>{}"
      "<span class=\"result\" id=\"teams-auth-result\" role=\"status\">{}</span></div>"
      "<div class=\"device\" id=\"teams-device\" hidden>"
      "<p>Open the sign-in page and enter the code <span id=\"teams-code\"></span></p>"
      "<div class=\"row\"><button type=\"button\" class=\"primary\" id=\"teams-open\" "
      "data-action=\"teams-open\">Open the sign-in page</button>"
      "<button type=\"button\" id=\"teams-cancel\" data-action=\"teams-cancel\">Cancel</button>"
      "</div></div>",
      signedIn ? "Sign in again" : "Sign in to Microsoft",
      signedIn ? html("<button type=\"button\" id=\"teams-sign-out\" "
                      "data-action=\"teams-sign-out\">Sign out</button>")
               : SafeHtml(),
      signedIn ? "Signed in."
      : locked ? "The desktop's keyring is locked, so the sign-in cannot be read."
               : "Not signed in.");
}

}  // namespace

SafeHtml teamsPanel(const SettingsView& view) {
  const SafeHtml form = settingsForm(html(
      "<p class=\"hint\">Read from your Outlook calendar, either from its published ICS link or "
      "through Microsoft Graph (fresher data, needs an Azure app). Graph is used when a client "
      "ID is set.</p>"
      "<h3>Published calendar (ICS)</h3>{}"
      "<h3>Microsoft Graph</h3>{}{}{}",
      settingField(view, "teams.ics_url"), settingFields(view, {"teams.client_id", "teams.tenant"}),
      signInRow(view.teamsSignedIn,
                view.lockedSecrets.contains(collect::teams::TeamsGraphAuth::kTokenKey)),
      testRow("teams")));
  return html(
      "<section>{}{}</section>"
      "<section><h2>Collected meetings</h2>"
      "<p class=\"hint\">Switching between the ICS link and Microsoft Graph changes the meeting "
      "identifiers: delete the collected meetings first, then collect them again.</p>"
      "<div class=\"row\"><button type=\"button\" class=\"danger\" id=\"delete-teams\" "
      "data-action=\"delete-teams\">Delete collected Teams meetings</button>"
      "<span class=\"result\" id=\"delete-teams-result\" role=\"status\"></span></div></section>",
      sourceHeading(view, "teams", "Teams meetings"), form);
}

}  // namespace vetrolog::ui::settings
