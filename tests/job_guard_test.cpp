#include "core/job_guard.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace vetrolog::core {
namespace {

using Seen = std::vector<std::optional<std::string>>;

TEST(JobGuard, RefusesASecondJobNamingTheRunningOne) {
  JobGuard guard;
  // Before the lease: releasing it at the end still tells the listener.
  Seen seen;
  JobLease automatic = guard.acquire("automatic collection");
  guard.onChange([&](const auto& current) { seen.push_back(current); });

  bool ran = false;
  try {
    guard.run("collection", [&] { ran = true; });
    FAIL() << "the second job was not refused";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(),
                 "Wait for the automatic collection in progress to finish, then try again.");
  }
  EXPECT_FALSE(ran);
  EXPECT_EQ(guard.current(), "automatic collection");
  EXPECT_EQ(guard.busy(), "automatic collection");
  EXPECT_TRUE(automatic.active());
  EXPECT_TRUE(seen.empty());
  EXPECT_THROW((void)guard.acquire("backfill"), std::runtime_error);
  EXPECT_TRUE(seen.empty());
}

TEST(JobGuard, AFailingJobReleasesTheGuard) {
  JobGuard guard;
  Seen seen;
  guard.onChange([&](const auto& current) { seen.push_back(current); });

  EXPECT_THROW(guard.run("backfill", []() -> int { throw std::runtime_error("disk full"); }),
               std::runtime_error);
  EXPECT_EQ(seen, (Seen{"backfill", std::nullopt}));
  EXPECT_EQ(guard.current(), std::nullopt);

  EXPECT_EQ(guard.run("collection", [&] { return guard.current().value_or("") + " ran"; }),
            "collection ran");
  EXPECT_EQ(seen, (Seen{"backfill", std::nullopt, "collection", std::nullopt}));
}

TEST(JobGuard, ListenersAreCalledInOrderUntilRemoved) {
  JobGuard guard;
  std::vector<std::string> calls;
  const auto removeFirst = guard.onChange([&](const auto&) { calls.push_back("first"); });
  // This one removes itself on its first call, as a listener whose element
  // has left the page does.
  std::function<void()> removeSelf;
  removeSelf = guard.onChange([&](const auto&) {
    calls.push_back("self");
    removeSelf();
  });
  guard.onChange([&](const auto&) { calls.push_back("last"); });

  guard.run("collection", [] {});
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "self", "last", "first", "last"}));

  calls.clear();
  removeFirst();
  removeFirst();
  guard.run("collection", [] {});
  EXPECT_EQ(calls, (std::vector<std::string>{"last", "last"}));
}

TEST(JobGuard, AFailingListenerDoesNotKeepTheOthersUninformed) {
  JobGuard guard;
  Seen seen;
  guard.onChange([](const auto&) { throw std::runtime_error("listener broke"); });
  guard.onChange([&](const auto& current) { seen.push_back(current); });
  guard.run("update", [] {});
  EXPECT_EQ(seen, (Seen{"update", std::nullopt}));
  EXPECT_EQ(guard.current(), std::nullopt);
}

TEST(JobGuard, ALeaseHoldsTheGuardUntilReleasedOrDestroyed) {
  JobGuard guard;
  Seen seen;
  guard.onChange([&](const auto& current) { seen.push_back(current); });
  {
    JobLease lease = guard.acquire("collection");
    JobLease moved = std::move(lease);
    EXPECT_FALSE(lease.active());
    EXPECT_TRUE(moved.active());
    lease.release();  // the moved-from lease holds nothing
    EXPECT_EQ(guard.current(), "collection");
  }
  EXPECT_EQ(seen, (Seen{"collection", std::nullopt}));

  JobLease first = guard.acquire("backfill");
  first.release();
  first.release();
  JobLease second = guard.acquire("update");
  first = JobLease();  // an old lease never ends a later job
  EXPECT_EQ(guard.current(), "update");
  EXPECT_EQ(seen, (Seen{"collection", std::nullopt, "backfill", std::nullopt, "update"}));
}

TEST(JobGuard, ALeaseMayOutliveItsGuard) {
  JobLease lease;
  {
    JobGuard guard;
    lease = guard.acquire("update");
  }
  EXPECT_FALSE(lease.active());
  lease.release();
}

}  // namespace
}  // namespace vetrolog::core

namespace vetrolog::core {
namespace {

TEST(JobGuard, GuardsOfOneLockFileRefuseEachOthersJobs) {
  test::TempDir dir;
  // Two guards stand for the window and a terminal command: the lock is the
  // file's, whoever holds it.
  JobGuard window(dir.path() / kJobLockFile);
  JobGuard command(dir.path() / kJobLockFile);
  JobLease backfill = command.acquire("backfill");
  try {
    (void)window.acquire("collection");
    FAIL() << "the second job was not refused";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Wait for the backfill in progress to finish, then try again.");
  }
  EXPECT_FALSE(window.current());
  backfill.release();
  JobLease collection = window.acquire("collection");
  EXPECT_THROW((void)command.acquire("backfill"), std::runtime_error);
  collection.release();
  EXPECT_NO_THROW((void)command.acquire("backfill"));
}

}  // namespace
}  // namespace vetrolog::core
