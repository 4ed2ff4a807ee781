#include "core/job_guard.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "core/job_file_lock.h"
#include "core/log.h"

namespace vetrolog::core {

struct JobLease::State {
  struct Entry {
    std::uint64_t id;
    std::shared_ptr<JobGuard::Listener> listener;
  };

  std::optional<std::string> current;
  // Held while the current job runs, when the guard has a lock file.
  std::optional<JobFileLock> fileLock;
  // Counts the jobs, so that a lease of an earlier job never ends a later one.
  std::uint64_t job = 0;
  std::vector<Entry> listeners;
  std::uint64_t nextListenerId = 1;

  bool listening(std::uint64_t id) const {
    return std::any_of(listeners.begin(), listeners.end(),
                       [id](const Entry& entry) { return entry.id == id; });
  }

  void notify() {
    // A snapshot, so that listeners may add or remove listeners while called.
    const std::vector<Entry> snapshot = listeners;
    for (const Entry& entry : snapshot) {
      if (!listening(entry.id)) continue;
      // One faulty listener must not leave the others unaware of the change.
      try {
        (*entry.listener)(current);
      } catch (const std::exception& error) {
        logError(fmt::format("A job listener failed: {}", error.what()));
      } catch (...) {
        logError("A job listener failed.");
      }
    }
  }
};

JobLease::JobLease(JobLease&& other) noexcept
    : state_(std::exchange(other.state_, {})), job_(std::exchange(other.job_, 0)) {}

JobLease& JobLease::operator=(JobLease&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::exchange(other.state_, {});
    job_ = std::exchange(other.job_, 0);
  }
  return *this;
}

JobLease::~JobLease() {
  release();
}

bool JobLease::active() const {
  const auto state = state_.lock();
  return state && state->current && state->job == job_;
}

void JobLease::release() {
  const auto state = std::exchange(state_, {}).lock();
  if (!state || !state->current || state->job != job_) return;
  state->current.reset();
  state->fileLock.reset();
  state->notify();
}

JobGuard::JobGuard() : state_(std::make_shared<JobLease::State>()) {}

JobGuard::JobGuard(std::filesystem::path lockFile)
    : state_(std::make_shared<JobLease::State>()), lockFile_(std::move(lockFile)) {}

JobGuard::~JobGuard() = default;

const std::optional<std::string>& JobGuard::current() const {
  return state_->current;
}

std::function<void()> JobGuard::onChange(Listener listener) {
  const std::uint64_t id = state_->nextListenerId++;
  state_->listeners.push_back({id, std::make_shared<Listener>(std::move(listener))});
  return [weak = std::weak_ptr<JobLease::State>(state_), id] {
    if (const auto state = weak.lock()) {
      std::erase_if(state->listeners, [id](const auto& entry) { return entry.id == id; });
    }
  };
}

namespace {
[[noreturn]] void refuse(const std::string& running) {
  throw std::runtime_error(
      fmt::format("Wait for the {} in progress to finish, then try again.", running));
}
}  // namespace

JobLease JobGuard::acquire(const std::string& name) {
  if (state_->current) refuse(*state_->current);
  if (lockFile_) {
    std::string holder;
    std::optional<JobFileLock> lock = JobFileLock::tryTake(*lockFile_, name, holder);
    if (!lock) refuse(holder);
    state_->fileLock = std::move(lock);
  }
  state_->current = name;
  JobLease lease(state_, ++state_->job);
  state_->notify();
  return lease;
}

}  // namespace vetrolog::core
