#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/collect_log.h"
#include "store/settings_record.h"
#include "ui/settings/settings_pages.h"
#include "update/update_state.h"

namespace vetrolog::ui::settings {

// The backfill as the page keeps it between renders.
struct BackfillState {
  bool running = false;
  bool stopAsked = false;
  std::vector<core::CollectLog::Entry> lines{};
  bool failed = false;
};

// What one render of a sub-page shows, computed when it is loaded.
struct SettingsView {
  const SettingsSubPage* page = nullptr;
  // The saved settings with the unsaved edits laid over them: what the
  // fields show.
  store::Settings settings;
  // The saved settings.
  store::Settings saved;
  // The ids of the sub-pages with unsaved edits.
  std::set<std::string> unsaved;
  // Secret keys whose stored value a locked keyring keeps from being read:
  // their fields show empty and say so.
  std::set<std::string> lockedSecrets;
  // Setting key -> validation message, after a refused save.
  std::map<std::string, std::string> errors;
  std::vector<std::string> timezones;
  // Teams only: whether a Microsoft sign-in is stored.
  bool teamsSignedIn = false;
  // Database only: where the database file is, none when it cannot be known.
  std::optional<std::filesystem::path> databasePath;
  // Updates only: the installed version, none when it cannot be read.
  std::optional<std::string> version;
  // Updates only: where the update process stands; none without an updater.
  std::optional<update::UpdateState> updates;
  BackfillState backfill;
  // "yyyy-MM-dd" of today in the saved zone and day start (backfill fields).
  std::string today;
};

}  // namespace vetrolog::ui::settings
