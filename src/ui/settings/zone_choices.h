#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vetrolog::ui::settings {

// The zone names the system's zone database lists (empty when it cannot be
// read), with `current` put first when the list lacks it, so that a zone
// saved earlier stays selectable.
std::vector<std::string> zoneChoices(const std::string& current);

// The database file inside the configuration directory; none when the
// directory is not known.
std::optional<std::filesystem::path> databaseFilePath(const std::filesystem::path& configDir);

}  // namespace vetrolog::ui::settings
