#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/feed_updater.h"
#include "update/updater.h"

namespace vetrolog::shell {

// The maker's update feed.
inline constexpr std::string_view kUpdateFeedUrl =
    "https://updates.vetrolog.invalid/updates/latest.json";

// Each replaces one piece of the updater's configuration, so that the real
// program can be tried against a local feed signed with a test key; an empty
// variable counts as unset. The program logs at start which are in effect.
inline constexpr std::string_view kUpdateFeedUrlVariable = "VETROLOG_UPDATE_URL";
// The Base64 text of a minisign public-key file.
inline constexpr std::string_view kUpdatePublicKeyVariable = "VETROLOG_UPDATE_PUBLIC_KEY";
// A program run with the verified package file instead of the package tool.
inline constexpr std::string_view kUpdateInstallerVariable = "VETROLOG_UPDATE_INSTALLER";

struct UpdaterSetup {
  update::FeedUpdaterConfig config;
  std::optional<std::filesystem::path> testInstaller;
  std::filesystem::path appImage;  // the AppImage file, when it runs from one
  // One line for the log per override in effect.
  std::vector<std::string> overrides;
};

// The configuration of this installation: the built-in feed and key unless
// overridden, this release's version, and the package kind the running
// program was installed from.
UpdaterSetup updaterSetup(const std::filesystem::path& program);

// The updater over the program's HTTP transport with its own user agent.
std::shared_ptr<update::Updater> makeUpdater(const UpdaterSetup& setup);

}  // namespace vetrolog::shell
