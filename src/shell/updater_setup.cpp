#include "shell/updater_setup.h"

#include <fmt/format.h>

#include <cstdlib>

#include "collect/service_addresses.h"
#include "shell/app_info.h"
#include "shell/curl_transport.h"
#include "shell/install_kind.h"
#include "shell/package_installer.h"
#include "update_public_key.h"

namespace vetrolog::shell {
namespace {

std::string processorName() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i686";
#else
  return "unknown";
#endif
}

bool isSet(std::string_view variable) {
  const char* value = std::getenv(std::string(variable).c_str());
  return value != nullptr && *value != '\0';
}

}  // namespace

UpdaterSetup updaterSetup(const std::filesystem::path& program) {
  UpdaterSetup setup;
  update::FeedUpdaterConfig& config = setup.config;
  config.endpoint = collect::serviceAddress(kUpdateFeedUrlVariable, kUpdateFeedUrl);
  config.publicKey = collect::serviceAddress(kUpdatePublicKeyVariable, kUpdatePublicKey);
  config.currentVersion = APP_VERSION;
  config.system = "linux";
  config.processor = processorName();
  config.packageKind = installKindOf(program);
  config.userAgent = fmt::format("Vetrolog-Updater/{}", APP_VERSION);
  if (const char* appImage = std::getenv("APPIMAGE"); appImage != nullptr) {
    setup.appImage = appImage;
  }

  if (isSet(kUpdateFeedUrlVariable)) {
    setup.overrides.push_back(fmt::format("Updates: the feed address is overridden by {}: {}",
                                          kUpdateFeedUrlVariable, config.endpoint));
  }
  if (isSet(kUpdatePublicKeyVariable)) {
    setup.overrides.push_back(fmt::format("Updates: the signing public key is overridden by {}.",
                                          kUpdatePublicKeyVariable));
  }
  if (isSet(kUpdateInstallerVariable)) {
    setup.testInstaller = collect::serviceAddress(kUpdateInstallerVariable, "");
    setup.overrides.push_back(
        fmt::format("Updates: packages are installed by {} from {} instead of the package tool.",
                    setup.testInstaller->string(), kUpdateInstallerVariable));
  }
  return setup;
}

std::shared_ptr<update::Updater> makeUpdater(const UpdaterSetup& setup) {
  return std::make_shared<update::FeedUpdater>(
      setup.config, curlTransport(setup.config.userAgent),
      packageInstaller(setup.config.packageKind, setup.testInstaller, setup.appImage));
}

}  // namespace vetrolog::shell
