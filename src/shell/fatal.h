#pragma once

#include <string_view>

namespace vetrolog::shell {

inline constexpr int FATAL_EXIT_STATUS = 101;

// Ends the process on an error it cannot run past: one line on standard error
// (and in the log file), exit status 101.
[[noreturn]] void exitFatally(std::string_view message);

}  // namespace vetrolog::shell
