#pragma once

#include <filesystem>

namespace vetrolog::shell {

// $XDG_CONFIG_HOME, else ~/.config, joined with the identifier.
std::filesystem::path appConfigDir();
// Where the web view keeps local storage: $XDG_DATA_HOME (else ~/.local/share)
// and $XDG_CACHE_HOME (else ~/.cache), joined with the identifier.
std::filesystem::path appDataDir();
std::filesystem::path appCacheDir();

}  // namespace vetrolog::shell
