#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>

#include "core/http_transport.h"
#include "update/updater.h"

namespace vetrolog::update {

struct FeedUpdaterConfig {
  // The feed's address. "{{current_version}}", "{{target}}" (the first target
  // name looked for), "{{arch}}" and "{{bundle_type}}" are replaced before the
  // request.
  std::string endpoint{};
  // Base64 text of the minisign public-key file that signs the packages.
  std::string publicKey{};
  std::string currentVersion{};
  std::string system = "linux";
  std::string processor = "x86_64";
  // How this installation was made: "deb", "appimage", or empty for none.
  std::string packageKind{};
  std::string userAgent{};
  // The verified package waits here, in a private folder, to be installed.
  std::filesystem::path downloadDir = std::filesystem::temp_directory_path();
  // A check without an answer, or a download that receives nothing, for this
  // long fails.
  std::chrono::milliseconds timeout = std::chrono::seconds(30);
};

// Installs a package file whose signature has been verified. Blocks until the
// installation has ended; throws std::runtime_error with the reason when it
// failed.
using Installer = std::function<void(const std::filesystem::path& package)>;

// The updater over an HTTP transport: one GET of the feed, the package
// downloaded whole, checked against the public key, then handed to the
// installer as a file.
class FeedUpdater : public Updater {
 public:
  FeedUpdater(FeedUpdaterConfig config, core::Transport transport, Installer install);

  std::optional<Update> checkForUpdate(std::stop_token stop) override;
  void downloadAndInstallUpdate(const Update& update,
                                const std::function<void(const DownloadEvent&)>& progress,
                                std::stop_token stop) override;

  // The endpoint with its placeholders replaced.
  std::string feedUrl() const;
  const FeedUpdaterConfig& config() const { return config_; }

 private:
  std::string download(const Update& update,
                       const std::function<void(const DownloadEvent&)>& progress,
                       std::stop_token stop) const;

  FeedUpdaterConfig config_;
  core::Transport transport_;
  Installer install_;
};

}  // namespace vetrolog::update
