#include "core/background.h"

namespace vetrolog::core {

BackgroundTask::BackgroundTask(EventLoop& loop, Work work, Done onDone)
    : thread_([&loop, work = std::move(work), onDone = std::move(onDone)](std::stop_token stop) {
        std::exception_ptr error;
        try {
          work(stop);
        } catch (...) {
          error = std::current_exception();
        }
        // The error moves to the loop, so its last owner is always the loop's
        // thread: nothing here touches it again while the loop reads it.
        loop.post([onDone, error = std::move(error)] {
          if (onDone) onDone(error);
        });
      }) {}

BackgroundTask::~BackgroundTask() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

void BackgroundTask::requestStop() {
  thread_.request_stop();
}

std::stop_token BackgroundTask::stopToken() const {
  return thread_.get_stop_token();
}

std::unique_ptr<BackgroundTask> runInBackground(EventLoop& loop, BackgroundTask::Work work,
                                                BackgroundTask::Done onDone) {
  return std::make_unique<BackgroundTask>(loop, std::move(work), std::move(onDone));
}

}  // namespace vetrolog::core
