#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

namespace vetrolog::core {

// Requests a stop of `target` when `timeout` passes without a reset(): the
// time-out of one exchange, or of a download that stops receiving. Ends with
// the object, whichever way the guarded work ends.
class StopTimer {
 public:
  StopTimer(std::chrono::milliseconds timeout, std::stop_source target);
  StopTimer(const StopTimer&) = delete;
  StopTimer& operator=(const StopTimer&) = delete;
  ~StopTimer();

  // Starts the countdown again (progress was made).
  void reset();
  // Whether the time ran out and the stop was requested.
  bool fired() const { return fired_; }

 private:
  const std::chrono::milliseconds timeout_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::chrono::steady_clock::time_point deadline_;
  std::atomic<bool> fired_ = false;
  std::jthread thread_;
};

}  // namespace vetrolog::core
