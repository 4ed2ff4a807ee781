#include "update/feed_updater.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "core/http_client.h"
#include "core/http_url.h"
#include "core/stop_timer.h"
#include "update/feed.h"
#include "update/minisign.h"
#include "update/version.h"

namespace vetrolog::update {
namespace {

namespace fs = std::filesystem;

void replaceAll(std::string& text, std::string_view placeholder, std::string_view value) {
  for (std::size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
}

std::runtime_error systemError(const std::string& what) {
  return std::runtime_error(fmt::format("{}: {}", what, std::strerror(errno)));
}

// A folder only this user can enter, removed with what it holds.
class PrivateFolder {
 public:
  explicit PrivateFolder(const fs::path& parent) {
    std::string pattern = (parent / "vetrolog-update.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw systemError("Could not make a folder for the downloaded package");
    }
    path_ = pattern;
  }
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  ~PrivateFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void writeNewFile(const fs::path& file, std::string_view bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw systemError("Could not write the downloaded package");
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const std::runtime_error error = systemError("Could not write the downloaded package");
      ::close(fd);
      throw error;
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) throw systemError("Could not write the downloaded package");
}

std::string packageFileName(const Update& update, std::string_view kind) {
  // The version was read as a semantic version: letters, digits, '.', '-', '+'.
  const std::string base = "vetrolog_" + update.version;
  if (kind == "deb") return base + ".deb";
  if (kind == "appimage") return base + ".AppImage";
  if (kind == "rpm") return base + ".rpm";
  return base;
}

}  // namespace

FeedUpdater::FeedUpdater(FeedUpdaterConfig config, core::Transport transport, Installer install)
    : config_(std::move(config)), transport_(std::move(transport)), install_(std::move(install)) {
  if (!transport_ || !install_) {
    throw std::invalid_argument("The updater needs a transport and an installer.");
  }
}

std::string FeedUpdater::feedUrl() const {
  std::string url = config_.endpoint;
  replaceAll(url, "{{current_version}}", config_.currentVersion);
  replaceAll(url, "{{target}}",
             targetNames(config_.system, config_.processor, config_.packageKind).front());
  replaceAll(url, "{{arch}}", config_.processor);
  replaceAll(url, "{{bundle_type}}", config_.packageKind);
  return url;
}

std::optional<Update> FeedUpdater::checkForUpdate(std::stop_token stop) {
  const std::optional<Version> current = parseVersion(config_.currentVersion);
  if (!current) {
    throw std::runtime_error(fmt::format("This release's version \"{}\" is not a semantic version.",
                                         config_.currentVersion));
  }
  const core::HttpClient client(core::HttpClientOptions{
      .headers = {{"User-Agent", config_.userAgent}},
      .tries = 1,
      .timeoutMs = config_.timeout.count(),
      .transport = transport_,
  });
  // Any status outside 200 to 299 fails the check with its HttpError.
  const core::HttpResponse response =
      client.send("GET", feedUrl(), std::nullopt, std::nullopt, stop);
  if (response.status == 204) return std::nullopt;

  FeedRelease release =
      readFeed(response.body, targetNames(config_.system, config_.processor, config_.packageKind));
  if (release.version <= *current) return std::nullopt;
  return Update{
      .version = std::move(release.versionText),
      .currentVersion = config_.currentVersion,
      .body = std::move(release.notes),
      .date = std::move(release.pubDate),
      .rawJson = response.body,
      .packageUrl = std::move(release.url),
      .signature = std::move(release.signature),
  };
}

std::string FeedUpdater::download(const Update& update,
                                  const std::function<void(const DownloadEvent&)>& progress,
                                  std::stop_token stop) const {
  std::string package;
  std::optional<std::optional<std::uint64_t>> announced;
  std::stop_source exchange;
  const std::stop_callback forwardStop(stop, [exchange]() mutable { exchange.request_stop(); });
  core::StopTimer stalled(config_.timeout, exchange);

  core::TransportRequest request{
      .method = "GET",
      .url = update.packageUrl,
      .headers = {{"User-Agent", config_.userAgent}, {"Accept", "application/octet-stream"}},
  };
  request.onStart = [&](std::optional<std::uint64_t> length) {
    announced = length;
    progress(DownloadStarted{length});
  };
  request.onChunk = [&](const char* data, std::size_t size) {
    stalled.reset();
    package.append(data, size);
    progress(DownloadProgress{size});
  };

  core::TransportResponse response;
  try {
    response = transport_(request, exchange.get_token());
  } catch (...) {
    if (stalled.fired() && !stop.stop_requested()) {
      throw std::runtime_error(fmt::format("The download from {} received nothing for {} s.",
                                           core::hostOf(update.packageUrl),
                                           config_.timeout.count() / 1000));
    }
    throw;
  }
  if (response.status < 200 || response.status > 299) {
    throw core::HttpError(
        core::HttpResponse::fromTransport(std::move(response), update.packageUrl));
  }
  if (!announced) progress(DownloadStarted{std::nullopt});  // an empty body streams nothing
  if (announced && *announced && package.size() != **announced) {
    throw std::runtime_error(
        fmt::format("The download ended after {} of {} bytes.", package.size(), **announced));
  }
  progress(DownloadFinished{});
  return package;
}

void FeedUpdater::downloadAndInstallUpdate(
    const Update& update, const std::function<void(const DownloadEvent&)>& progress,
    std::stop_token stop) {
  // Both are read first: a bad key or signature needs no download to fail.
  const PublicKey key = readPublicKey(config_.publicKey);
  const Signature signature = readSignature(update.signature);
  const std::string package = download(update, progress, stop);
  if (stop.stop_requested()) throw core::RequestCancelled();
  verifySignature(key, signature, package);

  const PrivateFolder folder(config_.downloadDir);
  const fs::path file = folder.path() / packageFileName(update, config_.packageKind);
  writeNewFile(file, package);
  install_(file);
}

}  // namespace vetrolog::update
