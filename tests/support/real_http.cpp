#include "support/real_http.h"

#include <stop_token>

#include "core/http_client.h"
#include "core/sleep.h"
#include "shell/curl_transport.h"

namespace vetrolog::test {

RealHttp::RealHttp() {
  core::setTransport(shell::curlTransport());
  core::setSleeper([this](std::int64_t ms, std::stop_token) {
    std::scoped_lock lock(mutex_);
    sleeps_.push_back(ms);
  });
}

RealHttp::~RealHttp() {
  core::setSleeper({});
  core::setTransport({});
}

std::vector<std::int64_t> RealHttp::sleeps() const {
  std::scoped_lock lock(mutex_);
  return sleeps_;
}

}  // namespace vetrolog::test
