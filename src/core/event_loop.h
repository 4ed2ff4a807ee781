#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace vetrolog::core {

using TimerId = std::uint64_t;

// The application's single event loop (the GLib main loop in the real
// program, a virtual loop in tests). Everything that touches application
// state runs on it.
class EventLoop {
 public:
  virtual ~EventLoop() = default;

  // Runs `task` on the loop soon. Safe to call from any thread.
  virtual void post(std::function<void()> task) = 0;

  // Runs `task` once on the loop after `delay`. Loop thread only.
  virtual TimerId startTimer(std::chrono::milliseconds delay, std::function<void()> task) = 0;

  // Cancels a timer that has not fired yet; unknown ids are ignored.
  virtual void cancelTimer(TimerId id) = 0;

  // The loop's notion of now, for timer arithmetic.
  virtual std::chrono::system_clock::time_point now() const = 0;
};

}  // namespace vetrolog::core
