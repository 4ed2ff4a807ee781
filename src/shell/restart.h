#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vetrolog::shell {

// The path of the running program file, read once at start.
std::filesystem::path runningProgram();

// Replaces the running process with a fresh start of `program` (the path the
// program ran from, so an updated file at that path is what starts), given
// `arguments` (argv as the program received it, the program name first).
// Returns only by throwing std::runtime_error when the program cannot be run.
void restartProcess(const std::filesystem::path& program,
                    const std::vector<std::string>& arguments);

}  // namespace vetrolog::shell
