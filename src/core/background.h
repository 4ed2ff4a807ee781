#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

#include "core/event_loop.h"

namespace vetrolog::core {

// A piece of blocking work on a thread of its own. Its completion (nullptr or
// the exception it threw) is posted back to the event loop. Destroying the
// task asks the work to stop and waits for the thread.
class BackgroundTask {
 public:
  using Work = std::function<void(std::stop_token)>;
  using Done = std::function<void(std::exception_ptr error)>;

  BackgroundTask(EventLoop& loop, Work work, Done onDone);
  BackgroundTask(const BackgroundTask&) = delete;
  BackgroundTask& operator=(const BackgroundTask&) = delete;
  ~BackgroundTask();

  // Asks the work to stop; it ends at its next wait or request.
  void requestStop();
  std::stop_token stopToken() const;

 private:
  std::jthread thread_;
};

// Starts blocking work; the returned task owns the thread.
std::unique_ptr<BackgroundTask> runInBackground(EventLoop& loop, BackgroundTask::Work work,
                                                BackgroundTask::Done onDone);

}  // namespace vetrolog::core
