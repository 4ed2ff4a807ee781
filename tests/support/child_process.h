#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vetrolog::test {

struct ChildResult {
  int exitCode = -1;   // -1 when the child did not exit normally
  std::string output;  // standard output and standard error together
};

// Environment changes for a child: a value replaces or adds the variable,
// none removes it.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

// XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and XDG_STATE_HOME as the
// folders config, data, cache and state under `home`, so that a launched
// program keeps everything it writes there.
EnvironmentChanges userDirsUnder(const std::filesystem::path& home);

// The texts as the null-ended pointer array that spawn and exec take; it
// points into `texts`.
std::vector<char*> execPointers(std::vector<std::string>& texts);

// This process's environment with the changes applied, as NAME=value texts.
std::vector<std::string> childEnvironment(const EnvironmentChanges& changes);

// Runs the program (looked up on PATH) with this process's environment
// changed as given, and waits for it.
ChildResult runChild(const std::vector<std::string>& argv, const EnvironmentChanges& changes);

// Runs the test that is running now once more, alone, in a new process of this
// test binary, optionally under a wrapper command (e.g. a session script).
// Inside that process isRerunChild() is true.
ChildResult rerunCurrentTest(const EnvironmentChanges& changes,
                             const std::vector<std::string>& wrapper = {});
bool isRerunChild();

}  // namespace vetrolog::test
