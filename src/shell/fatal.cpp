#include "shell/fatal.h"

#include <cstdlib>
#include <string>

#include "core/log.h"

namespace vetrolog::shell {

void exitFatally(std::string_view message) {
  std::string line(message);
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  core::logError(line);
  std::exit(FATAL_EXIT_STATUS);
}

}  // namespace vetrolog::shell
