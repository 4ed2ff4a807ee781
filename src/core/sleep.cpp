#include "core/sleep.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vetrolog::core {
namespace {

std::mutex sleeperMutex;
Sleeper installedSleeper;

// Longer waits would overflow the clock's nanoseconds and end at once.
constexpr std::int64_t kLongestWaitMs =
    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::years(100)).count();

void realSleep(std::int64_t ms, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  wake.wait_for(lock, stop, std::chrono::milliseconds(std::min(ms, kLongestWaitMs)),
                [] { return false; });
}

}  // namespace

void sleep(std::int64_t ms, std::stop_token stop) {
  if (ms <= 0 || stop.stop_requested()) return;
  Sleeper sleeper;
  {
    std::scoped_lock lock(sleeperMutex);
    sleeper = installedSleeper;
  }
  if (sleeper) {
    sleeper(ms, stop);
  } else {
    realSleep(ms, stop);
  }
}

void setSleeper(Sleeper sleeper) {
  std::scoped_lock lock(sleeperMutex);
  installedSleeper = std::move(sleeper);
}

}  // namespace vetrolog::core
