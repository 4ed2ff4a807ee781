#pragma once

#include <chrono>
#include <functional>

namespace vetrolog::core {

using SystemTime = std::chrono::system_clock::time_point;
using ClockFunction = std::function<SystemTime()>;

// The current instant. Everything that asks for "now" goes through here so
// that tests can fix the time.
SystemTime currentTime();

// Replaces the clock for the whole process; an empty function restores the
// system clock.
void setClock(ClockFunction clock);

}  // namespace vetrolog::core
