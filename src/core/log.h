#pragma once

#include <string_view>

namespace vetrolog::core {

// Writes one line to standard error and to $XDG_STATE_HOME/vetrolog/vetrolog.log
// (else ~/.local/state/vetrolog/vetrolog.log). Never pass secrets.
void logError(std::string_view message);
void logInfo(std::string_view message);

// Off, the lines go only to the log file: the terminal commands print their
// own one-line messages and keep standard error for them.
void logToStandardError(bool on);

}  // namespace vetrolog::core
