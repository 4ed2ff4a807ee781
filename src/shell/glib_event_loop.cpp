#include "shell/glib_event_loop.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>

#include "core/clock.h"
#include "core/log.h"

namespace vetrolog::shell {
namespace {

void runGuarded(const std::function<void()>& task) {
  // An exception must never unwind through GLib's C frames.
  try {
    task();
  } catch (const std::exception& error) {
    core::logError(std::string("Unhandled error in the event loop: ") + error.what());
  } catch (...) {
    core::logError("Unhandled error in the event loop");
  }
}

struct Posted {
  std::function<void()> task;
  std::shared_ptr<std::atomic<bool>> alive;
};

gboolean runPosted(gpointer data) {
  const auto* posted = static_cast<const Posted*>(data);
  if (posted->alive->load()) runGuarded(posted->task);
  return G_SOURCE_REMOVE;
}

void freePosted(gpointer data) {
  std::unique_ptr<Posted>(static_cast<Posted*>(data));
}

}  // namespace

struct GlibEventLoop::Timer {
  GlibEventLoop* loop;
  core::TimerId id;
  std::function<void()> task;
};

GlibEventLoop::GlibEventLoop()
    : context_(g_main_context_default()), alive_(std::make_shared<std::atomic<bool>>(true)) {
  if (!g_main_context_acquire(context_)) {
    throw std::runtime_error("the main loop's context is owned by another thread");
  }
}

GlibEventLoop::~GlibEventLoop() {
  alive_->store(false);
  for (const auto& [id, source] : timers_) g_source_remove(source);
  timers_.clear();
  g_main_context_release(context_);
}

void GlibEventLoop::post(std::function<void()> task) {
  auto posted = std::make_unique<Posted>(Posted{std::move(task), alive_});
  // Sources of one priority run in the order they were added: posts keep their order.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, runPosted, posted.release(), freePosted);
  g_source_attach(source, context_);
  g_source_unref(source);
}

core::TimerId GlibEventLoop::startTimer(std::chrono::milliseconds delay,
                                        std::function<void()> task) {
  const core::TimerId id = nextTimer_++;
  auto timer = std::make_unique<Timer>(Timer{this, id, std::move(task)});
  // GLib counts in 32 bits: a longer delay would wrap round and fire early.
  // The longest it takes is about 49 days, beyond any session of the window.
  const auto ms =
      static_cast<guint>(std::clamp<std::chrono::milliseconds::rep>(delay.count(), 0, G_MAXUINT));
  const guint source =
      g_timeout_add_full(G_PRIORITY_DEFAULT, ms, fireTimer, timer.release(),
                         [](gpointer data) { std::unique_ptr<Timer>(static_cast<Timer*>(data)); });
  timers_.emplace(id, source);
  return id;
}

gboolean GlibEventLoop::fireTimer(gpointer data) {
  const auto* timer = static_cast<const Timer*>(data);
  // Forget the timer first: the task may start or cancel timers itself.
  timer->loop->timers_.erase(timer->id);
  runGuarded(timer->task);
  return G_SOURCE_REMOVE;
}

void GlibEventLoop::cancelTimer(core::TimerId id) {
  const auto found = timers_.find(id);
  if (found == timers_.end()) return;
  g_source_remove(found->second);
  timers_.erase(found);
}

std::chrono::system_clock::time_point GlibEventLoop::now() const {
  return core::currentTime();
}

}  // namespace vetrolog::shell
