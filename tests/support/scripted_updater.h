#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "update/updater.h"

namespace vetrolog::test {

// An updater that plays back a script, for what the update manager and its
// views do with the answers. Called on the manager's background threads.
class ScriptedUpdater : public update::Updater {
 public:
  // What the next checks find (none: no newer version).
  void setFound(std::optional<update::Update> found) {
    std::scoped_lock lock(mutex_);
    found_ = std::move(found);
  }
  // Makes the next checks fail with this message; none lets them succeed.
  void setFailure(std::optional<std::string> message) {
    std::scoped_lock lock(mutex_);
    failure_ = std::move(message);
  }
  // The progress reported by an installation, which then succeeds.
  std::vector<update::DownloadEvent> events;

  std::atomic<int> checks = 0;
  std::atomic<int> installs = 0;

  std::optional<update::Update> checkForUpdate(std::stop_token) override {
    ++checks;
    std::scoped_lock lock(mutex_);
    if (failure_) throw std::runtime_error(*failure_);
    return found_;
  }
  void downloadAndInstallUpdate(const update::Update&,
                                const std::function<void(const update::DownloadEvent&)>& progress,
                                std::stop_token) override {
    ++installs;
    for (const update::DownloadEvent& event : events) progress(event);
  }

 private:
  std::mutex mutex_;
  std::optional<std::string> failure_;
  std::optional<update::Update> found_ =
      update::Update{.version = "2.5.0", .currentVersion = "2.4.0", .body = "Faster start."};
};

}  // namespace vetrolog::test
