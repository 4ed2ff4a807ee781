#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace vetrolog::core {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct TransportRequest {
  std::string method = "GET";
  std::string url;
  // An "Origin" header with an empty value means: send no Origin header.
  HttpHeaders headers;
  std::optional<std::string> body;
  // When set, body bytes are handed over here in order as they arrive instead
  // of being collected into the response (update downloads report progress).
  std::function<void(std::optional<std::uint64_t> contentLength)> onStart;
  std::function<void(const char* data, std::size_t size)> onChunk;
};

struct TransportResponse {
  int status = 0;
  std::string statusText;
  std::string url;  // the final address after redirects
  HttpHeaders headers;
  std::string body;
};

// One exchange. Throws std::runtime_error with a readable message when no
// response is obtained; ends at once with "Request cancelled" when `stop` is
// requested.
using Transport = std::function<TransportResponse(const TransportRequest&, std::stop_token stop)>;

}  // namespace vetrolog::core
