#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "core/event_loop.h"

namespace vetrolog::test {

// An event loop with virtual time: nothing runs until the test says so, and
// timers fire when the test moves the time forward, without any sleeping.
// post() may be called from any thread (background tasks complete through
// it); everything else belongs to the test's thread.
class VirtualLoop : public core::EventLoop {
 public:
  using Clock = std::chrono::system_clock;

  // Virtual time starts at `start` (by default 2025-01-01 00:00:00 UTC).
  explicit VirtualLoop(Clock::time_point start = defaultStart());

  void post(std::function<void()> task) override;
  core::TimerId startTimer(std::chrono::milliseconds delay, std::function<void()> task) override;
  void cancelTimer(core::TimerId id) override;
  Clock::time_point now() const override;

  // Runs posted tasks, also those they post, until none is left; returns how
  // many ran. Timers do not fire.
  std::size_t runUntilIdle();

  // Moves the time forward by `by`: the timers due meanwhile fire in due
  // order (ties in the order they were started), each at its own due time,
  // with the posted tasks run after each.
  void advance(std::chrono::milliseconds by);

  // For work on real threads: waits up to `timeout` of real time until
  // `condition` holds, running posted tasks as they arrive. Timers do not
  // fire. Returns whether the condition held.
  bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

  std::size_t pendingTimers() const { return timers_.size(); }
  // The time until the next timer fires, none when no timer is pending.
  std::optional<std::chrono::milliseconds> nextTimerIn() const;

  static Clock::time_point defaultStart();

 private:
  std::optional<std::function<void()>> takePosted();

  mutable std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> queue_;

  Clock::time_point now_;
  core::TimerId nextId_ = 1;
  // Keyed by due time, then by id, which grows in start order.
  std::map<std::pair<Clock::time_point, core::TimerId>, std::function<void()>> timers_;
};

}  // namespace vetrolog::test
