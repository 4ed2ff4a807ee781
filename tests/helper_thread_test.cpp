#include "core/helper_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace vetrolog::core {
namespace {

using namespace std::chrono_literals;

// Both ways: on the helper's thread, and inline as on a machine of one core.
TEST(HelperThreadTest, HandedWorkRunsOnceAndItsErrorReachesTheOwner) {
  for (const bool beside : {true, false}) {
    SCOPED_TRACE(beside ? "beside" : "inline");
    HelperThread helper(beside);
    ASSERT_EQ(helper.beside(), beside);
    const std::thread::id owner = std::this_thread::get_id();
    for (int round = 0; round < 3; ++round) {
      int runs = 0;
      std::thread::id ranOn;
      HelperThread::Handoff handed = helper.start([&] {
        ++runs;
        ranOn = std::this_thread::get_id();
      });
      handed.wait();
      EXPECT_EQ(runs, 1);
      EXPECT_EQ(ranOn != owner, beside);
    }

    // Inline, the error comes out of start, as from a plain call; beside,
    // out of the wait. The helper takes the next work after it either way.
    const auto failing = [] { throw std::runtime_error("the digest failed"); };
    try {
      HelperThread::Handoff handed = helper.start(failing);
      EXPECT_TRUE(beside) << "inline work threw nothing from start";
      handed.wait();
      ADD_FAILURE() << "the wait threw nothing";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), "the digest failed");
    }
    bool after = false;
    helper.start([&] { after = true; }).wait();
    EXPECT_TRUE(after);
  }
}

// An owner that leaves by an exception of its own before waiting must not
// let the work run on over what it reads: the Handoff waits when it goes.
TEST(HelperThreadTest, AHandoffLeftWithoutAWaitWaitsForTheWork) {
  HelperThread helper(true);
  std::atomic<bool> started = false;
  std::atomic<bool> finished = false;
  try {
    HelperThread::Handoff handed = helper.start([&] {
      started = true;
      std::this_thread::sleep_for(30ms);
      finished = true;
      throw std::runtime_error("dropped: the owner's own error is on its way");
    });
    while (!started) std::this_thread::yield();
    throw std::logic_error("the owner's error");
  } catch (const std::logic_error& error) {
    EXPECT_TRUE(finished);
    EXPECT_EQ(std::string(error.what()), "the owner's error");
  }
  // A second piece while the first still runs is a fault of the owner.
  HelperThread::Handoff slow = helper.start([] { std::this_thread::sleep_for(20ms); });
  EXPECT_THROW((void)helper.start([] {}), std::logic_error);
  slow.wait();
}

}  // namespace
}  // namespace vetrolog::core
