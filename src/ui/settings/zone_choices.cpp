#include "ui/settings/zone_choices.h"

#include <algorithm>

#include "core/zone.h"
#include "store/database.h"

namespace vetrolog::ui::settings {

std::vector<std::string> zoneChoices(const std::string& current) {
  std::vector<std::string> zones = core::listZoneNames();
  if (!current.empty() && std::ranges::find(zones, current) == zones.end()) {
    zones.insert(zones.begin(), current);
  }
  return zones;
}

std::optional<std::filesystem::path> databaseFilePath(const std::filesystem::path& configDir) {
  if (configDir.empty() || !configDir.is_absolute()) return std::nullopt;
  return store::appDatabasePath(configDir);
}

}  // namespace vetrolog::ui::settings
