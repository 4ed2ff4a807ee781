#include "shell/user_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "shell/app_info.h"

namespace vetrolog::shell {
namespace {

std::filesystem::path homeDir() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return {};
}

// A relative value is ignored, as the XDG rules say: it would move the data
// with the directory the program happens to start in.
std::filesystem::path userDir(const char* variable, const std::filesystem::path& fallback) {
  if (const char* value = std::getenv(variable); value && *value == '/') return value;
  const auto home = homeDir();
  return home.empty() ? std::filesystem::path() : home / fallback;
}

std::filesystem::path withAppId(const std::filesystem::path& base) {
  return base.empty() ? base : base / APP_ID;
}

}  // namespace

std::filesystem::path appConfigDir() {
  return withAppId(userDir("XDG_CONFIG_HOME", ".config"));
}
std::filesystem::path appDataDir() {
  return withAppId(userDir("XDG_DATA_HOME", std::filesystem::path(".local") / "share"));
}
std::filesystem::path appCacheDir() {
  return withAppId(userDir("XDG_CACHE_HOME", ".cache"));
}

}  // namespace vetrolog::shell
