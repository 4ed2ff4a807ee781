#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace vetrolog::test {

// The text on the clipboard of the X display ":N" (the CLIPBOARD selection,
// what Ctrl+V pastes), read the way another program pastes it; none when no
// program offers text before `timeout`. Give a window that copies a
// PrivateDisplay, so that no test beside it copies over its text.
std::optional<std::string> readClipboardText(
    const std::string& display, std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace vetrolog::test
