#include "update/update_manager.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "core/log.h"
#include "core/text.h"

namespace vetrolog::update {

std::optional<int> downloadPercent(std::uint64_t received, std::uint64_t total) {
  if (total == 0) return std::nullopt;
  // Rounded half up in whole numbers: (2 × received × 100 + total) ÷ (2 × total).
  const std::uint64_t percent = (received * 200 + total) / (total * 2);
  return static_cast<int>(std::min<std::uint64_t>(percent, 100));
}

UpdateManager::UpdateManager(core::EventLoop& loop, core::JobGuard& jobs,
                             std::shared_ptr<Updater> updater, std::string version, Restart restart)
    : loop_(loop),
      jobs_(jobs),
      updater_(std::move(updater)),
      version_(std::move(version)),
      restart_(std::move(restart)),
      self_(std::make_shared<UpdateManager*>(this)) {
  if (!updater_) throw std::invalid_argument("The update manager needs an updater.");
}

UpdateManager::~UpdateManager() {
  self_.reset();
  if (watchTimer_) loop_.cancelTimer(*watchTimer_);
  checkTask_.reset();
  installTask_.reset();
}

std::function<void()> UpdateManager::onChange(Listener listener) {
  const std::uint64_t id = nextListener_++;
  listeners_.push_back({id, std::make_shared<Listener>(std::move(listener))});
  return [self = std::weak_ptr<UpdateManager*>(self_), id] {
    const auto alive = self.lock();
    if (!alive) return;
    auto& listeners = (*alive)->listeners_;
    std::erase_if(listeners, [id](const Entry& entry) { return entry.id == id; });
  };
}

void UpdateManager::setState(UpdateState state) {
  state_ = std::move(state);
  // A listener may add or remove listeners: call the ones there were.
  const std::vector<Entry> listeners = listeners_;
  const UpdateState current = state_;
  for (const Entry& entry : listeners) (*entry.listener)(current);
}

void UpdateManager::watch() {
  if (watching_) return;
  watching_ = true;
  check(true);
  armWatchTimer();
}

void UpdateManager::armWatchTimer() {
  const std::weak_ptr<UpdateManager*> self = self_;
  watchTimer_ = loop_.startTimer(kWatchInterval, [self] {
    const auto alive = self.lock();
    if (!alive) return;
    (*alive)->watchTimer_.reset();
    (*alive)->armWatchTimer();
    (*alive)->check(true);
  });
}

void UpdateManager::check(bool silent) {
  const UpdateStatus status = state_.status;
  if (status == UpdateStatus::checking || status == UpdateStatus::downloading ||
      status == UpdateStatus::installing) {
    return;
  }
  setState({UpdateStatus::checking});

  auto found = std::make_shared<std::optional<Update>>();
  const std::weak_ptr<UpdateManager*> self = self_;
  try {
    checkTask_ = core::runInBackground(
        loop_,
        [updater = updater_, found](std::stop_token stop) {
          *found = updater->checkForUpdate(stop);
        },
        [self, silent, found](std::exception_ptr error) {
          if (const auto alive = self.lock()) (*alive)->finishCheck(silent, *found, error);
        });
  } catch (...) {
    finishCheck(silent, std::nullopt, std::current_exception());
  }
}

void UpdateManager::finishCheck(bool silent, std::optional<Update> found,
                                std::exception_ptr error) {
  checkTask_.reset();
  if (!error) {
    if (found) {
      setState({UpdateStatus::available, std::move(found)});
    } else {
      setState({UpdateStatus::latest});
    }
    return;
  }
  const std::string message = core::errorMessage(error);
  if (silent) {
    core::logError(fmt::format("Update check failed: {}", message));
    setState({UpdateStatus::idle});
    return;
  }
  fail(fmt::format("Could not check for updates: {}", message), std::nullopt);
}

void UpdateManager::install() {
  const UpdateStatus status = state_.status;
  if (!state_.update || status == UpdateStatus::downloading || status == UpdateStatus::installing ||
      status == UpdateStatus::checking) {
    return;
  }
  const Update update = *state_.update;
  try {
    lease_ = jobs_.acquire(kJobName);
  } catch (...) {
    fail(fmt::format("The update failed: {}", core::errorMessage(std::current_exception())),
         update);
    return;
  }
  totalBytes_ = 0;
  receivedBytes_ = 0;
  setState({UpdateStatus::downloading, update});

  const std::weak_ptr<UpdateManager*> self = self_;
  core::EventLoop& loop = loop_;
  try {
    installTask_ = core::runInBackground(
        loop_,
        [updater = updater_, update, self, &loop](std::stop_token stop) {
          updater->downloadAndInstallUpdate(
              update,
              [self, &loop](const DownloadEvent& event) {
                loop.post([self, event] {
                  if (const auto alive = self.lock()) (*alive)->onDownload(event);
                });
              },
              stop);
        },
        [self](std::exception_ptr error) {
          if (const auto alive = self.lock()) (*alive)->finishInstall(error);
        });
  } catch (...) {
    finishInstall(std::current_exception());
  }
}

void UpdateManager::onDownload(const DownloadEvent& event) {
  if (!state_.update ||
      (state_.status != UpdateStatus::downloading && state_.status != UpdateStatus::installing)) {
    return;
  }
  if (const auto* started = std::get_if<DownloadStarted>(&event)) {
    totalBytes_ = started->contentLength.value_or(0);
    receivedBytes_ = 0;
  } else if (const auto* chunk = std::get_if<DownloadProgress>(&event)) {
    receivedBytes_ += chunk->chunkLength;
    setState(
        {UpdateStatus::downloading, state_.update, downloadPercent(receivedBytes_, totalBytes_)});
  } else {
    setState({UpdateStatus::installing, state_.update});
  }
}

void UpdateManager::finishInstall(std::exception_ptr error) {
  installTask_.reset();
  // The guard goes before the restart, so that a failed restart leaves no job.
  lease_.release();
  const std::optional<Update> update = state_.update;
  try {
    if (error) std::rethrow_exception(error);
    if (!restart_) throw std::runtime_error("Vetrolog cannot restart itself.");
    restart_();
    throw std::runtime_error("Vetrolog did not restart.");
  } catch (...) {
    fail(fmt::format("The update failed: {}", core::errorMessage(std::current_exception())),
         update);
  }
}

void UpdateManager::fail(const std::string& message, std::optional<Update> update) {
  setState({UpdateStatus::failed, std::move(update), std::nullopt, message});
}

}  // namespace vetrolog::update
