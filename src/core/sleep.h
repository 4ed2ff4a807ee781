#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>

namespace vetrolog::core {

// Waits `ms` milliseconds, or less when `stop` is requested first. Returns at
// once for 0 or less or an already stopped token; never throws. Callers check
// the token themselves to tell an abort from an elapsed wait.
void sleep(std::int64_t ms, std::stop_token stop = {});

// Tests make waits instantaneous (and record them) by installing their own
// sleeper; an empty function restores real waiting.
using Sleeper = std::function<void(std::int64_t ms, std::stop_token stop)>;
void setSleeper(Sleeper sleeper);

}  // namespace vetrolog::core
