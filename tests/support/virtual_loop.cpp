#include "support/virtual_loop.h"

#include <algorithm>

namespace vetrolog::test {

using namespace std::chrono;

VirtualLoop::Clock::time_point VirtualLoop::defaultStart() {
  return sys_days{year{2025} / January / 1};
}

VirtualLoop::VirtualLoop(Clock::time_point start) : now_(start) {}

void VirtualLoop::post(std::function<void()> task) {
  {
    std::scoped_lock lock(mutex_);
    queue_.push_back(std::move(task));
  }
  posted_.notify_all();
}

core::TimerId VirtualLoop::startTimer(milliseconds delay, std::function<void()> task) {
  const core::TimerId id = nextId_++;
  timers_.emplace(std::pair{now_ + std::max(delay, milliseconds(0)), id}, std::move(task));
  return id;
}

void VirtualLoop::cancelTimer(core::TimerId id) {
  std::erase_if(timers_, [id](const auto& entry) { return entry.first.second == id; });
}

VirtualLoop::Clock::time_point VirtualLoop::now() const {
  return now_;
}

std::optional<std::function<void()>> VirtualLoop::takePosted() {
  std::scoped_lock lock(mutex_);
  if (queue_.empty()) return std::nullopt;
  auto task = std::move(queue_.front());
  queue_.pop_front();
  return task;
}

std::size_t VirtualLoop::runUntilIdle() {
  std::size_t ran = 0;
  while (auto task = takePosted()) {
    if (*task) (*task)();
    ++ran;
  }
  return ran;
}

void VirtualLoop::advance(milliseconds by) {
  const Clock::time_point target = now_ + by;
  runUntilIdle();
  while (!timers_.empty() && timers_.begin()->first.first <= target) {
    auto entry = timers_.extract(timers_.begin());
    now_ = std::max(now_, entry.key().first);
    if (entry.mapped()) entry.mapped()();
    runUntilIdle();
  }
  now_ = target;
  runUntilIdle();
}

bool VirtualLoop::runUntil(const std::function<bool()>& condition, milliseconds timeout) {
  const auto deadline = steady_clock::now() + timeout;
  while (true) {
    runUntilIdle();
    if (condition()) return true;
    std::unique_lock lock(mutex_);
    if (!posted_.wait_until(lock, deadline, [this] { return !queue_.empty(); })) {
      lock.unlock();
      return condition();
    }
  }
}

std::optional<milliseconds> VirtualLoop::nextTimerIn() const {
  if (timers_.empty()) return std::nullopt;
  return duration_cast<milliseconds>(timers_.begin()->first.first - now_);
}

}  // namespace vetrolog::test
