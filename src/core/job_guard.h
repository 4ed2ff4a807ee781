#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace vetrolog::core {

// The lock file of the guards of the window and the terminal commands, in
// the configuration folder.
inline constexpr const char* kJobLockFile = "jobs.lock";

class JobGuard;

// The right to run one job, held from acquire() until it is released or
// destroyed. Move-only; a job running on a background thread keeps its lease
// on the event loop and lets it go when the completion arrives.
class JobLease {
 public:
  JobLease() = default;
  JobLease(JobLease&& other) noexcept;
  JobLease& operator=(JobLease&& other) noexcept;
  JobLease(const JobLease&) = delete;
  JobLease& operator=(const JobLease&) = delete;
  ~JobLease();

  // Ends the job: the guard goes idle and its listeners hear it. Idempotent.
  void release();
  // Whether this lease still holds the guard.
  bool active() const;

 private:
  friend class JobGuard;
  struct State;
  JobLease(std::weak_ptr<State> state, std::uint64_t job) : state_(std::move(state)), job_(job) {}
  std::weak_ptr<State> state_;
  std::uint64_t job_ = 0;
};

// Lets at most one long job ("collection", "automatic collection",
// "backfill", "update") run at a time. Event-loop thread only: the test for a
// running job and taking the guard happen in one call, with no wait between.
class JobGuard {
 public:
  using Listener = std::function<void(const std::optional<std::string>& current)>;

  JobGuard();
  // A guard that also holds the lock file while a job runs, so that another
  // process guarded by the same file (the window, a terminal command) refuses
  // to start a job meanwhile, with the same message.
  explicit JobGuard(std::filesystem::path lockFile);
  JobGuard(const JobGuard&) = delete;
  JobGuard& operator=(const JobGuard&) = delete;
  ~JobGuard();

  // The name of the running job; none when idle.
  const std::optional<std::string>& current() const;
  const std::optional<std::string>& busy() const { return current(); }

  // Listeners hear every change, synchronously, in the order they were added.
  // The returned function removes the listener again (safe to call late or
  // twice, also from inside a listener).
  std::function<void()> onChange(Listener listener);

  // Takes the guard for an asynchronous job. Throws std::runtime_error
  // "Wait for the {current} in progress to finish, then try again." when a job
  // runs, here or in another process of the lock file; nothing changes and no
  // listener is called then.
  [[nodiscard]] JobLease acquire(const std::string& name);

  // Runs synchronous work as the job `name` and returns its result; the guard
  // is released whether the work returns or throws.
  template <typename Work>
  std::invoke_result_t<Work&> run(const std::string& name, Work&& work) {
    JobLease lease = acquire(name);
    return work();
  }

 private:
  friend class JobLease;
  std::shared_ptr<JobLease::State> state_;
  std::optional<std::filesystem::path> lockFile_;
};

}  // namespace vetrolog::core
