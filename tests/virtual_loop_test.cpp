/*
 * Checks that the virtual loop fires timers by due time on a clock the test advances, and that it
 * runs the completion of a background task.
 */
#include "support/virtual_loop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/background.h"

namespace vetrolog::test {
namespace {

using namespace std::chrono_literals;

TEST(VirtualLoop, FiresTimersInDueOrderAtTheirOwnTime) {
  VirtualLoop loop;
  const auto start = loop.now();
  std::vector<std::string> fired;
  loop.startTimer(300ms, [&] { fired.push_back("300"); });
  const auto cancelled = loop.startTimer(200ms, [&] { fired.push_back("cancelled"); });
  loop.startTimer(100ms, [&] {
    fired.push_back("100");
    EXPECT_EQ(loop.now() - start, 100ms);
    // Started while firing: due at 150 ms, within this advance.
    loop.startTimer(50ms, [&] { fired.push_back("150"); });
    loop.post([&] { fired.push_back("posted"); });
  });
  loop.startTimer(100ms, [&] { fired.push_back("100 second"); });
  loop.cancelTimer(cancelled);
  loop.cancelTimer(999);

  EXPECT_EQ(loop.nextTimerIn(), 100ms);
  loop.advance(299ms);
  // Both 100 ms timers fire in the order they were started, with the posted call between them. The
  // nested timer is due at 100 + 50 = 150 ms; the 300 ms one waits for the last millisecond.
  EXPECT_EQ(fired, (std::vector<std::string>{"100", "posted", "100 second", "150"}));
  EXPECT_EQ(loop.now() - start, 299ms);
  EXPECT_EQ(loop.pendingTimers(), 1U);
  loop.advance(1ms);
  EXPECT_EQ(fired.back(), "300");
  EXPECT_EQ(loop.nextTimerIn(), std::nullopt);
}

TEST(VirtualLoop, RunsTheCompletionOfABackgroundTask) {
  VirtualLoop loop;
  bool done = false;
  // An exception in the task leaves `done` false, so runUntil would report failure.
  const auto task = core::runInBackground(
      loop, [](std::stop_token) {}, [&](std::exception_ptr error) { done = !error; });
  EXPECT_TRUE(loop.runUntil([&] { return done; }, 5s));
}

}  // namespace
}  // namespace vetrolog::test
