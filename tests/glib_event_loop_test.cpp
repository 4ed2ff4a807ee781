/*
 * Checks that posted tasks and timers run on the thread that turns GLib's default main context, in
 * the right order, and not after their loop is destroyed. No GLib main loop runs here: each test
 * queues work and then iterates the context by hand, mostly through runUntil(). That context is
 * shared by the whole process.
 */
#include "shell/glib_event_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vetrolog::shell {
namespace {

using namespace std::chrono_literals;

// Runs the default main context until `done` holds or two seconds pass.
bool runUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // FALSE keeps GLib from blocking when nothing is ready, so the deadline is still checked; the
    // short sleep spares the processor.
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(GlibEventLoop, RunsPostsFromAnyThreadOnTheLoopThreadInOrder) {
  GlibEventLoop loop;
  const auto loopThread = std::this_thread::get_id();
  std::vector<int> seen;
  std::atomic<int> offThread = 0;
  std::thread poster([&] {
    for (int i = 0; i < 100; ++i) {
      // The index is captured by value because the task runs long after its round of the loop has
      // ended.
      loop.post([&, i] {
        if (std::this_thread::get_id() != loopThread) ++offThread;
        seen.push_back(i);
      });
    }
  });
  // Joined before the context is first turned, so all 100 tasks wait in the queue together.
  poster.join();
  ASSERT_TRUE(runUntil([&] { return seen.size() == 100; }));
  EXPECT_EQ(offThread, 0);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], i);
}

TEST(GlibEventLoop, TimersFireByDelayAndCancelledOnesNever) {
  GlibEventLoop loop;
  std::vector<std::string> fired;
  loop.startTimer(40ms, [&] { fired.push_back("late"); });
  const core::TimerId cancelled = loop.startTimer(10ms, [&] { fired.push_back("cancelled"); });
  loop.startTimer(0ms, [&] { fired.push_back("soon"); });
  // Had this timer survived, it would fire at 10 ms and the list would read "soon", "cancelled"
  // when it reached two entries.
  loop.cancelTimer(cancelled);
  loop.cancelTimer(cancelled);  // twice, and unknown ids, are harmless
  loop.cancelTimer(987654);
  ASSERT_TRUE(runUntil([&] { return fired.size() == 2; }));
  EXPECT_EQ(fired, (std::vector<std::string>{"soon", "late"}));
}

TEST(GlibEventLoop, ATimerTooLongForGlibWaitsInsteadOfFiringEarly) {
  GlibEventLoop loop;
  std::vector<std::string> fired;
  // 2^32 ms and a little: GLib counts its delays in 32 bits.
  loop.startTimer(std::chrono::milliseconds((std::int64_t{1} << 32) + 5),
                  [&] { fired.push_back("long"); });
  // Cut to 32 bits, the long delay would become 5 ms and fire ahead of this one.
  loop.startTimer(50ms, [&] { fired.push_back("short"); });
  ASSERT_TRUE(runUntil([&] { return !fired.empty(); }));
  const auto settle = std::chrono::steady_clock::now() + 30ms;
  while (std::chrono::steady_clock::now() < settle) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(fired, std::vector<std::string>{"short"});
}

TEST(GlibEventLoop, ATimerMayStartAndCancelTimersWhenItFires) {
  GlibEventLoop loop;
  int count = 0;
  // Each run starts the next timer from inside a firing one, until count reaches 3.
  std::function<void()> tick = [&] {
    if (++count < 3) loop.startTimer(1ms, tick);
  };
  const core::TimerId self = loop.startTimer(1ms, [&] { tick(); });
  ASSERT_TRUE(runUntil([&] { return count == 3; }));
  loop.cancelTimer(self);  // already fired: ignored
}

TEST(GlibEventLoop, AFailingTaskDoesNotStopTheLoop) {
  GlibEventLoop loop;
  bool after = false;
  // The exception must be caught before it reaches GLib, whose C code cannot handle it.
  loop.post([] { throw std::runtime_error("boom"); });
  loop.post([&] { after = true; });
  EXPECT_TRUE(runUntil([&] { return after; }));
}

TEST(GlibEventLoop, NothingRunsOnceTheLoopIsGone) {
  // Shared ownership keeps the counter valid for any callback that might outlive the block below.
  auto ran = std::make_shared<std::atomic<int>>(0);
  {
    GlibEventLoop loop;
    loop.post([ran] { ++*ran; });
    loop.startTimer(0ms, [ran] { ++*ran; });
  }
  // Give GLib every chance to dispatch what was left behind.
  for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(*ran, 0);
}

TEST(GlibEventLoop, RefusesAContextThatAnotherThreadRuns) {
  GMainContext* context = g_main_context_default();
  std::atomic<bool> held = false;
  std::atomic<bool> release = false;
  std::thread owner([&] {
    g_main_context_acquire(context);
    held = true;
    while (!release) std::this_thread::sleep_for(1ms);
    g_main_context_release(context);
  });
  while (!held) std::this_thread::sleep_for(1ms);
  // EXPECT lets the test go on after a failure, so the owner is still released and joined;
  // destroying a joinable thread would end the process.
  EXPECT_THROW(GlibEventLoop{}, std::runtime_error);
  release = true;
  owner.join();
}

}  // namespace
}  // namespace vetrolog::shell
