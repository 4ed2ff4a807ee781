#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "ui/settings/settings_page.h"
#include "ui/view.h"

namespace vetrolog::ui::settings {
namespace {

constexpr const char* kAuthResult = "teams-auth-result";
constexpr const char* kDeleteButton = "delete-teams";
constexpr const char* kDeleteResult = "delete-teams-result";

}  // namespace

void SettingsPage::signIn() {
  if (!shown("teams")) return;
  const store::Settings& saved = context_.settings;
  const auto typed = [&](const char* key) {
    const auto found = draft_.find(key);
    return core::trim(found == draft_.end() ? saved.get(key) : found->second);
  };
  if (typed("teams.client_id") != core::trim(saved.get("teams.client_id")) ||
      typed("teams.tenant") != core::trim(saved.get("teams.tenant"))) {
    setResult(kAuthResult, "Save the client ID and tenant first.", false);
    return;
  }
  if (core::trim(saved.get("teams.client_id")).empty()) {
    setResult(kAuthResult, "Set the client ID of your Azure app first.", false);
    return;
  }
  cancelSignIn();
  setResult(kAuthResult, "The Microsoft sign-in is not available in this version.", false);
}

void SettingsPage::cancelSignIn() {
  signIn_.reset();
}

void SettingsPage::signOut() {
  try {
    context_.secrets->remove("teams.oauth_token");
  } catch (...) {
    const std::string message = core::errorMessage(std::current_exception());
    core::logError(fmt::format("Signing out of Microsoft failed: {}", message));
    if (shown("teams")) setResult(kAuthResult, message, false);
    return;
  }
  if (shown("teams")) show(viewOf(*page_));
}

void SettingsPage::deleteTeamsMeetings() {
  if (!shown("teams")) return;
  if (!deleteArmed_) {
    deleteArmed_ = true;
    context_.view.apply(command::html(kDeleteButton, "Click again to delete them"));
    return;
  }
  deleteArmed_ = false;
  context_.view.apply(command::html(kDeleteButton, "Delete collected Teams meetings"));
  try {
    const auto result = context_.db.execute("DELETE FROM events WHERE source = 'teams'");
    setResult(kDeleteResult, fmt::format("{} meeting(s) deleted.", result.rowsAffected), true);
  } catch (...) {
    setResult(kDeleteResult, core::errorMessage(std::current_exception()), false);
  }
}

}  // namespace vetrolog::ui::settings
