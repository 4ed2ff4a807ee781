#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace vetrolog::test {

// The text on the clipboard of the test session's X display (the CLIPBOARD
// selection, what Ctrl+V pastes), read the way another program pastes it;
// none when no program offers text before `timeout`.
std::optional<std::string> readClipboardText(
    std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace vetrolog::test
