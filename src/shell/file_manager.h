#pragma once

#include <filesystem>

namespace vetrolog::shell {

// Shows the file's folder in the file manager with the file selected, through
// the desktop's FileManager1 D-Bus service; without one, opens the folder with
// its default handler. Throws std::runtime_error when neither works.
void revealInFolder(const std::filesystem::path& file);

}  // namespace vetrolog::shell
