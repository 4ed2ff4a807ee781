#include "core/log.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>

#include "core/clock.h"

namespace vetrolog::core {
namespace {

std::mutex logMutex;
bool toStandardError = true;

std::filesystem::path logFile() {
  const char* state = std::getenv("XDG_STATE_HOME");
  std::filesystem::path base;
  if (state && *state) {
    base = state;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".local" / "state";
  } else {
    return {};
  }
  return base / "vetrolog" / "vetrolog.log";
}

void write(std::string_view level, std::string_view message) {
  std::scoped_lock lock(logMutex);
  if (toStandardError) std::cerr << "vetrolog: " << level << ": " << message << '\n';
  const auto file = logFile();
  if (file.empty()) return;
  std::error_code ignored;
  std::filesystem::create_directories(file.parent_path(), ignored);
  std::ofstream out(file, std::ios::app);
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(currentTime().time_since_epoch()).count();
  out << seconds << ' ' << level << ": " << message << '\n';
}

}  // namespace

void logError(std::string_view message) {
  write("error", message);
}
void logInfo(std::string_view message) {
  write("info", message);
}
void logToStandardError(bool on) {
  std::scoped_lock lock(logMutex);
  toStandardError = on;
}

}  // namespace vetrolog::core
