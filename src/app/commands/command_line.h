#pragma once

#include <filesystem>
#include <memory>
#include <ostream>
#include <stop_token>
#include <string>
#include <vector>

#include "core/http_transport.h"
#include "store/secret_store.h"

namespace vetrolog::app::commands {

// What the terminal commands get from the shell: the same services as the
// window, minus everything that needs a display.
struct CommandPlatform {
  core::Transport transport;
  std::shared_ptr<store::SecretStore> secrets;
  std::filesystem::path configDir;
  std::string version;
  // Fired by Ctrl+C: a collection or backfill stops at its next request.
  std::stop_token stop;
};

// Whether the program's arguments ask for a terminal command (or for help)
// instead of the window. Options of the window itself, such as
// "--automation", start the window.
bool isCommandLine(const std::vector<std::string>& arguments);

// Runs the command that the arguments name and returns the exit status:
// 0 when it did its work, 1 when the work failed (a source failed, a job of
// the window runs), 2 for unknown commands, bad days and bad options.
// Results go to `out`; messages for the user to `err`, one line each.
int runCommandLine(const std::vector<std::string>& arguments, const CommandPlatform& platform,
                   std::ostream& out, std::ostream& err);

}  // namespace vetrolog::app::commands
