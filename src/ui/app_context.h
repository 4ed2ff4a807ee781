#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "core/event_loop.h"
#include "core/job_guard.h"
#include "store/database.h"
#include "store/secret_store.h"
#include "store/settings_record.h"
#include "ui/view.h"
#include "update/update_manager.h"

namespace vetrolog::ui {

// One object for the life of the page, handed to every page controller and
// job. The application owns what the references point to.
struct AppContext {
  // The main thread's connection; a background job opens its own.
  store::Database& db;
  // Replaced as a whole when the settings page saves; read it at the moment a
  // value is needed, and copy it into a job when the job starts.
  store::Settings settings;
  // Secret settings whose entry a locked keyring kept from being read; their
  // values in `settings` are not the stored ones. A save or a re-read that
  // finds them clears them.
  std::set<std::string> lockedSecrets{};
  core::JobGuard& jobs;
  // Built on the same guard; none when the platform has no updater.
  update::UpdateManager* updates = nullptr;

  View& view;
  core::EventLoop& loop;
  std::shared_ptr<store::SecretStore> secrets{};
  std::function<void(const std::string& url)> openUrl;
  std::function<void(const std::filesystem::path& file)> revealInFolder;
  // The desktop clipboard; throws when it cannot be used. Empty: there is
  // none, and the page copies by itself.
  std::function<void(const std::string& text)> copyToClipboard;
  std::filesystem::path configDir;
  std::string version;
  // The page's local storage (display preferences) as the page reported it
  // when it loaded; whoever stores a value there updates this copy as well.
  std::map<std::string, std::string> storage;

  // Renders the current route again; `rendered` (may be empty) is called when
  // that render has finished, shown or overtaken by a newer one.
  std::function<void(std::function<void()> rendered)> refresh;
  // Re-arms automatic collection after a successful save.
  std::function<void()> settingsSaved;
  // The automatic collector's one-line status.
  std::function<std::string()> autoCollectDescribe;
};

}  // namespace vetrolog::ui
