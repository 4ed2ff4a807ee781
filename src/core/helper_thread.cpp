#include "core/helper_thread.h"

#include <chrono>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace vetrolog::core {
namespace {

// How long a thread that waits for the other one watches for it before it
// sleeps. The pieces of one job follow each other within this, and waking a
// sleeping thread takes tens of microseconds, as long as a small piece.
constexpr std::chrono::microseconds kWatch{200};

// Watches until `done`, for kWatch at most, letting other threads run
// between looks.
template <typename Done>
void watchFor(Done done) {
  const auto until = std::chrono::steady_clock::now() + kWatch;
  while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
}

}  // namespace

HelperThread::HelperThread(bool beside) : beside_(beside) {}

// The thread stops at its next wait: no Handoff outlives its helper, so no
// work is running then.
HelperThread::~HelperThread() = default;

HelperThread::Handoff HelperThread::start(std::function<void()> work) {
  if (!beside_) {
    work();
    return Handoff(nullptr);
  }
  {
    const std::lock_guard lock(mutex_);
    if (running_) throw std::logic_error("The helper thread is still busy with other work");
    work_ = std::move(work);
    running_ = true;
    error_ = nullptr;
    handed_.store(true, std::memory_order_release);
    busy_.store(true, std::memory_order_release);
  }
  if (thread_.joinable()) {
    changed_.notify_all();
    return Handoff(this);
  }
  try {
    thread_ = std::jthread([this](std::stop_token stop) { serve(std::move(stop)); });
  } catch (const std::system_error&) {
    // No thread to be had: the work runs here, as on one core, and the
    // helper stays free for the next piece.
    std::function<void()> here;
    {
      const std::lock_guard lock(mutex_);
      here = std::exchange(work_, nullptr);
      running_ = false;
      handed_.store(false, std::memory_order_relaxed);
      busy_.store(false, std::memory_order_relaxed);
    }
    here();
    return Handoff(nullptr);
  }
  return Handoff(this);
}

void HelperThread::serve(std::stop_token stop) {
  for (;;) {
    watchFor([&] { return handed_.load(std::memory_order_acquire) || stop.stop_requested(); });
    std::unique_lock lock(mutex_);
    if (!changed_.wait(lock, stop, [this] { return work_ != nullptr; })) return;
    std::function<void()> work = std::exchange(work_, nullptr);
    handed_.store(false, std::memory_order_relaxed);
    lock.unlock();
    std::exception_ptr error;
    try {
      work();
    } catch (...) {
      error = std::current_exception();
    }
    // What the work holds goes before its owner hears that it is done.
    work = nullptr;
    lock.lock();
    error_ = std::move(error);
    running_ = false;
    busy_.store(false, std::memory_order_release);
    changed_.notify_all();
  }
}

std::exception_ptr HelperThread::finish() {
  watchFor([this] { return !busy_.load(std::memory_order_acquire); });
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !running_; });
  return std::exchange(error_, nullptr);
}

HelperThread::Handoff::~Handoff() {
  if (helper_ != nullptr) helper_->finish();
}

void HelperThread::Handoff::wait() {
  if (helper_ == nullptr) return;
  const std::exception_ptr error = std::exchange(helper_, nullptr)->finish();
  if (error) std::rethrow_exception(error);
}

}  // namespace vetrolog::core
