#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

namespace vetrolog::update {

// A newer version that the update feed offers, as a check found it.
struct Update {
  std::string version{};              // the newer version, "2.5.0"
  std::string currentVersion{};       // this release's version
  std::optional<std::string> body{};  // release notes
  std::optional<std::string> date{};  // publication time, RFC 3339
  std::string rawJson{};              // the whole feed document
  // The package for this installation and its minisign signature (Base64).
  std::string packageUrl{};
  std::string signature{};

  bool operator==(const Update&) const = default;
};

// The download's progress, in this order: Started once, Progress per chunk
// received, Finished once the whole package is in.
struct DownloadStarted {
  std::optional<std::uint64_t> contentLength;  // none when the server gives none
};
struct DownloadProgress {
  std::size_t chunkLength = 0;
};
struct DownloadFinished {};
using DownloadEvent = std::variant<DownloadStarted, DownloadProgress, DownloadFinished>;

// The updater service: the feed check, and the download, verification and
// installation of a package. Both operations block, so they run on a
// background thread; the stop token ends a check or download at once (an
// installation that has begun is let finish). Failures are exceptions
// carrying the message the user reads.
class Updater {
 public:
  virtual ~Updater() = default;

  // One request to the feed: the update when the feed publishes a version
  // greater than this release's, none when it does not or answers 204.
  virtual std::optional<Update> checkForUpdate(std::stop_token stop) = 0;

  // Downloads the update's package, reporting through `progress` (called on
  // the same background thread), verifies its signature against the update
  // public key and installs it. Nothing is installed unless the signature
  // holds.
  virtual void downloadAndInstallUpdate(const Update& update,
                                        const std::function<void(const DownloadEvent&)>& progress,
                                        std::stop_token stop) = 0;
};

}  // namespace vetrolog::update
