#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "update/feed_updater.h"

namespace vetrolog::shell {

// How a verified package is installed here:
// - "deb": the desktop's administrator prompt (pkexec) runs apt-get on the
//   package file, which also brings any new dependency;
// - "appimage": the AppImage file at `appImage` is replaced by the new one;
// - anything else: a copy built from source cannot install packages, and the
//   installer says so.
// With `testInstaller` set, that program is run with the package file as its
// only argument instead (tests of the whole program use it).
update::Installer packageInstaller(const std::string& kind,
                                   const std::optional<std::filesystem::path>& testInstaller,
                                   const std::filesystem::path& appImage = {});

}  // namespace vetrolog::shell
