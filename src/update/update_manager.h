#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/background.h"
#include "core/event_loop.h"
#include "core/job_guard.h"
#include "update/update_state.h"
#include "update/updater.h"

namespace vetrolog::update {

// Holds where the update process stands and moves it on: checks (silent at
// start and every six hours, or asked for by the user), and the installation
// as the job "update" of the guard, followed by a restart once the guard is
// released. Lives on the event loop; the updater's blocking calls run on
// background threads and report back to the loop.
class UpdateManager {
 public:
  using Listener = std::function<void(const UpdateState& state)>;
  // Re-executes the program; returns only by throwing.
  using Restart = std::function<void()>;

  static constexpr std::chrono::milliseconds kWatchInterval{21'600'000};
  static constexpr const char* kJobName = "update";

  UpdateManager(core::EventLoop& loop, core::JobGuard& jobs, std::shared_ptr<Updater> updater,
                std::string version, Restart restart);
  UpdateManager(const UpdateManager&) = delete;
  UpdateManager& operator=(const UpdateManager&) = delete;
  // Stops a check or download in flight and waits for it.
  ~UpdateManager();

  const UpdateState& state() const { return state_; }
  // The installed version.
  const std::string& version() const { return version_; }

  // The listener hears every new state, after those added before it. The
  // returned function removes it (safe to call late or twice).
  std::function<void()> onChange(Listener listener);

  // A silent check now, then one every six hours for the life of the manager.
  void watch();
  // Checks for an update, unless a check, download or installation runs. A
  // silent check that fails only logs and goes back to idle.
  void check(bool silent = false);
  // Downloads and installs the update of the current state, then restarts;
  // does nothing when the state holds no update or one is being installed.
  void install();

 private:
  void setState(UpdateState state);
  void finishCheck(bool silent, std::optional<Update> found, std::exception_ptr error);
  void onDownload(const DownloadEvent& event);
  void finishInstall(std::exception_ptr error);
  void fail(const std::string& message, std::optional<Update> update);
  void armWatchTimer();

  core::EventLoop& loop_;
  core::JobGuard& jobs_;
  std::shared_ptr<Updater> updater_;
  std::string version_;
  Restart restart_;

  UpdateState state_;
  struct Entry {
    std::uint64_t id;
    std::shared_ptr<Listener> listener;
  };
  std::vector<Entry> listeners_;
  std::uint64_t nextListener_ = 1;

  bool watching_ = false;
  std::optional<core::TimerId> watchTimer_;
  std::uint64_t totalBytes_ = 0;
  std::uint64_t receivedBytes_ = 0;
  core::JobLease lease_;
  std::unique_ptr<core::BackgroundTask> checkTask_;
  std::unique_ptr<core::BackgroundTask> installTask_;
  // Expires with the manager, so that a report posted late finds nothing.
  std::shared_ptr<UpdateManager*> self_;
};

// The download percentage: received × 100 ÷ total to the nearest whole
// number, at most 100; none while the total is unknown (0).
std::optional<int> downloadPercent(std::uint64_t received, std::uint64_t total);

}  // namespace vetrolog::update
