#pragma once

#include <glib.h>

#include <atomic>
#include <map>
#include <memory>

#include "core/event_loop.h"

namespace vetrolog::shell {

// The core's event loop on GLib's default main context, which GTK runs.
// Construct it on the thread that will run the main loop; throws
// std::runtime_error when that context belongs to another thread.
class GlibEventLoop final : public core::EventLoop {
 public:
  GlibEventLoop();
  GlibEventLoop(const GlibEventLoop&) = delete;
  GlibEventLoop& operator=(const GlibEventLoop&) = delete;
  ~GlibEventLoop() override;

  void post(std::function<void()> task) override;
  core::TimerId startTimer(std::chrono::milliseconds delay, std::function<void()> task) override;
  void cancelTimer(core::TimerId id) override;
  std::chrono::system_clock::time_point now() const override;

 private:
  struct Timer;
  static gboolean fireTimer(gpointer data);

  GMainContext* context_;
  // Tasks posted from other threads may outlive the loop; they check this.
  std::shared_ptr<std::atomic<bool>> alive_;
  std::map<core::TimerId, guint> timers_;
  core::TimerId nextTimer_ = 1;
};

}  // namespace vetrolog::shell
