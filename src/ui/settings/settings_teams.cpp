#include <fmt/format.h>

#include "collect/teams/teams_graph_auth.h"
#include "core/log.h"
#include "core/text.h"
#include "ui/html.h"
#include "ui/settings/settings_page.h"
#include "ui/view.h"

namespace vetrolog::ui::settings {
namespace {

constexpr const char* kAuthResult = "teams-auth-result";
constexpr const char* kDevice = "teams-device";
constexpr const char* kCode = "teams-code";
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
  // Pressing it again starts anew.
  cancelSignIn(true);
  const int serial = ++signIns_;
  setResult(kAuthResult, "Asking Microsoft for a code\u2026", std::nullopt);

  const std::weak_ptr<SettingsPage*> self = self_;
  core::EventLoop& loop = context_.loop;
  auto work = [self, &loop, serial, settings = saved, file = context_.db.file(),
               secrets = context_.secrets](std::stop_token stop) {
    store::Database db = store::Database::open(file);
    const collect::teams::TeamsGraphAuth auth =
        collect::teams::teamsGraphAuthFor(settings, db, secrets);
    const collect::teams::DeviceAuthorization device = auth.startDeviceFlow(stop);
    loop.post([self, serial, code = device.userCode, address = device.verificationUri] {
      if (const auto alive = self.lock()) (*alive)->showDevice(serial, code, address);
    });
    auth.pollToken(device, stop);
  };
  auto done = [self, serial](std::exception_ptr error) {
    if (const auto alive = self.lock()) (*alive)->finishSignIn(serial, error);
  };
  signIn_ = core::runInBackground(context_.loop, std::move(work), std::move(done));
}

void SettingsPage::showDevice(int serial, const std::string& code, const std::string& address) {
  if (serial != signIns_ || !shown("teams")) return;
  signInAddress_ = address;
  context_.view.apply(command::html(kCode, escapeHtml(code)));
  context_.view.apply(command::booleanAttr(kDevice, "hidden", false));
  setResult(kAuthResult, "Waiting for the sign-in\u2026", std::nullopt);
}

void SettingsPage::finishSignIn(int serial, std::exception_ptr error) {
  if (serial != signIns_ || !shown("teams")) return;
  context_.view.apply(command::booleanAttr(kDevice, "hidden", true));
  if (error) {
    setResult(kAuthResult, core::errorMessage(error), false);
    return;
  }
  // The buttons now read "Sign in again" and "Sign out".
  teamsSignIn_ = {.signedIn = true, .locked = false};
  show(viewOf(*page_));
  setResult(kAuthResult, "Signed in. Teams meetings will now be collected.", true);
}

void SettingsPage::openSignInPage() {
  if (signInAddress_.empty() || !context_.openUrl) return;
  try {
    context_.openUrl(signInAddress_);
  } catch (...) {
    setResult(kAuthResult, core::errorMessage(std::current_exception()), false);
  }
}

void SettingsPage::cancelSignIn(bool quietly) {
  if (!signIn_) return;
  // The sign-in ends with "Sign-in cancelled."; left behind, it ends unseen.
  signIn_->requestStop();
  if (quietly) ++signIns_;
}

void SettingsPage::signOut() {
  if (writes_.contains("sign-out")) return;
  write(
      "sign-out",
      [settings = context_.settings, secrets = context_.secrets](store::Database& db) {
        collect::teams::teamsGraphAuthFor(settings, db, secrets).signOut();
      },
      [this](std::exception_ptr error) {
        if (error) {
          signOutFailed(core::errorMessage(error));
          return;
        }
        teamsSignIn_ = {};
        if (shown("teams")) show(viewOf(*page_));
      });
}

void SettingsPage::signOutFailed(const std::string& message) {
  core::logError(fmt::format("Signing out of Microsoft failed: {}", message));
  if (shown("teams")) setResult(kAuthResult, message, false);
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
  if (writes_.contains("delete-teams")) return;
  context_.view.apply(command::booleanAttr(kDeleteButton, "disabled", true));
  auto deleted = std::make_shared<std::int64_t>(0);
  write(
      "delete-teams",
      [deleted](store::Database& db) {
        *deleted = db.execute("DELETE FROM events WHERE source = 'teams'").rowsAffected;
      },
      [this, deleted](std::exception_ptr error) {
        if (!shown("teams")) return;
        context_.view.apply(command::booleanAttr(kDeleteButton, "disabled", false));
        if (error) {
          setResult(kDeleteResult, core::errorMessage(error), false);
        } else {
          setResult(kDeleteResult, fmt::format("{} meeting(s) deleted.", *deleted), true);
        }
      });
}

}  // namespace vetrolog::ui::settings
