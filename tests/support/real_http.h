#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace vetrolog::test {

// For the life of the object, every HTTP client of the process talks through
// the real curl transport, and the waits of its retries are recorded instead
// of slept, so that tests against the fake services stay fast.
class RealHttp {
 public:
  RealHttp();
  RealHttp(const RealHttp&) = delete;
  RealHttp& operator=(const RealHttp&) = delete;
  ~RealHttp();

  // The waits asked for so far, in milliseconds.
  std::vector<std::int64_t> sleeps() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::int64_t> sleeps_;
};

}  // namespace vetrolog::test
