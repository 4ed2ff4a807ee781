#pragma once

#include <filesystem>
#include <string>

namespace vetrolog::shell {

// How this copy of the program was installed, which decides the package the
// updater asks the feed for and how it installs it: "deb" when the Debian
// package "vetrolog" owns the running program file (the package database in
// `dpkgInfo` lists it), "appimage" when it runs from an AppImage ($APPIMAGE
// is set), otherwise empty (built from source, say).
std::string installKindOf(const std::filesystem::path& program,
                          const std::filesystem::path& dpkgInfo = "/var/lib/dpkg/info");

}  // namespace vetrolog::shell
