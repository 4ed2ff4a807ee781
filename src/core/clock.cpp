#include "core/clock.h"

#include <mutex>

namespace vetrolog::core {
namespace {

std::mutex clockMutex;
ClockFunction installedClock;

}  // namespace

SystemTime currentTime() {
  std::scoped_lock lock(clockMutex);
  return installedClock ? installedClock() : std::chrono::system_clock::now();
}

void setClock(ClockFunction clock) {
  std::scoped_lock lock(clockMutex);
  installedClock = std::move(clock);
}

}  // namespace vetrolog::core
