#include "core/stop_timer.h"

namespace vetrolog::core {

StopTimer::StopTimer(std::chrono::milliseconds timeout, std::stop_source target)
    : timeout_(timeout), deadline_(std::chrono::steady_clock::now() + timeout) {
  thread_ = std::jthread([this, target](std::stop_token own) mutable {
    std::unique_lock lock(mutex_);
    for (;;) {
      const auto deadline = deadline_;
      if (wake_.wait_until(lock, own, deadline, [&] { return deadline_ != deadline; })) {
        continue;  // reset: wait for the new deadline
      }
      if (own.stop_requested()) return;
      break;
    }
    fired_ = true;
    target.request_stop();
  });
}

StopTimer::~StopTimer() {
  thread_.request_stop();
}

void StopTimer::reset() {
  std::scoped_lock lock(mutex_);
  if (fired_) return;
  deadline_ = std::chrono::steady_clock::now() + timeout_;
}

}  // namespace vetrolog::core
