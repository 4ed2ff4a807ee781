#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace vetrolog::core {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The most bytes of a response body that an exchange collects, after
// decoding: a calendar file is the largest honest answer. A longer body ends
// the exchange, so that neither a compression bomb nor an endless answer
// takes the memory.
inline constexpr std::size_t kMaxBodyBytes = std::size_t{64} << 20;

struct TransportRequest {
  std::string method = "GET";
  std::string url{};
  // An "Origin" header with an empty value means: send no Origin header.
  HttpHeaders headers{};
  std::optional<std::string> body{};
  // When set, the body of a response from 200 to 299 is handed over here in
  // order as it arrives instead of being collected into the response (update
  // downloads report progress). onStart comes first, once, with the length the
  // server announces. Bodies of other statuses are still collected, so that
  // errors can show them. An exception thrown here ends the exchange with it.
  // Streamed bodies are not held, so kMaxBodyBytes does not bound them.
  std::function<void(std::optional<std::uint64_t> contentLength)> onStart{};
  std::function<void(const char* data, std::size_t size)> onChunk{};
};

struct TransportResponse {
  int status = 0;
  std::string statusText{};
  std::string url{};  // the final address after redirects
  HttpHeaders headers{};
  std::string body{};
};

// The failure of an exchange whose stop token was requested.
class RequestCancelled : public std::runtime_error {
 public:
  RequestCancelled() : std::runtime_error("Request cancelled") {}
};

// One exchange. Throws std::runtime_error with a readable message when no
// response is obtained; ends at once with RequestCancelled when `stop` is
// requested, and sends nothing when it already is.
using Transport = std::function<TransportResponse(const TransportRequest&, std::stop_token stop)>;

}  // namespace vetrolog::core
