#pragma once

#include <string>

namespace vetrolog::shell {

// Puts text on the desktop's clipboard (the one Ctrl+V pastes from), owned by
// the program and offered to the clipboard manager, so that other programs
// can paste it, also after Vetrolog has closed when a manager keeps it.
// Main thread only. Throws std::runtime_error when there is no display or the
// clipboard cannot be taken; the page then copies by itself.
void copyToDesktopClipboard(const std::string& text);

}  // namespace vetrolog::shell
