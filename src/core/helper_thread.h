#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace vetrolog::core {

// A second thread for one owner thread, kept from one job to the next, which
// runs a piece of the owner's work while the owner does another piece and
// then waits for it. Starting a thread per job would cost more than the
// pieces it is meant for; this one starts on the first hand-over and is
// joined when the helper is destroyed. On a machine of one core, or when
// made with `beside` false, the work runs inline when it is handed over.
class HelperThread {
 public:
  class Handoff;

  explicit HelperThread(bool beside = std::thread::hardware_concurrency() >= 2);
  HelperThread(const HelperThread&) = delete;
  HelperThread& operator=(const HelperThread&) = delete;
  ~HelperThread();

  // Whether handed work runs on the helper's thread.
  bool beside() const { return beside_; }

  // Hands `work` over and returns at once; inline, runs it first and lets
  // what it throws through. One piece at a time: the Handoff must have
  // waited before the next.
  [[nodiscard]] Handoff start(std::function<void()> work);

  // Work that was handed over. Whatever it reads must stay as it is, and
  // alive, until the wait: the Handoff waits at the latest when destroyed.
  class Handoff {
   public:
    Handoff(const Handoff&) = delete;
    Handoff& operator=(const Handoff&) = delete;
    // Waits for the work; what it threw is dropped, for the owner leaves by
    // an exception of its own then (else it would have waited).
    ~Handoff();

    // Waits for the work to end and throws what it threw.
    void wait();

   private:
    friend class HelperThread;
    explicit Handoff(HelperThread* helper) : helper_(helper) {}
    HelperThread* helper_;  // none once waited for, or when the work ran inline
  };

 private:
  void serve(std::stop_token stop);
  std::exception_ptr finish();

  const bool beside_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::function<void()> work_;  // handed over, not yet taken
  bool running_ = false;        // handed over and not yet done
  std::exception_ptr error_;
  // Whether work_ is set and running_, for a look without the lock.
  std::atomic<bool> handed_ = false;
  std::atomic<bool> busy_ = false;
  std::jthread thread_;  // last: stopped and joined before the rest goes
};

}  // namespace vetrolog::core
