#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/http_transport.h"
#include "core/json.h"

namespace vetrolog::core {

// A response read whole, as the HTTP client gives it to its callers.
struct HttpResponse {
  int status = 0;
  std::string statusText{};
  // The address of the response after redirects (the request address when
  // the transport reports none).
  std::string url{};
  HttpHeaders headers{};
  // The body decoded as UTF-8: a leading byte order mark dropped, invalid
  // bytes replaced by U+FFFD.
  std::string body{};

  bool ok() const { return status >= 200 && status <= 299; }
  bool serverError() const { return status >= 500; }
  // The header's value looked up without regard to case (several headers of
  // that name joined by ", "), or empty text when it is absent.
  std::string header(std::string_view name) const;
  // The parsed body; none when it is blank, not valid JSON or nested too
  // deep. Never throws.
  std::optional<Json> json() const;
  // The parsed body of an answer that must be JSON, such as a page of a list
  // that a collector reads through: an unreadable page is no empty page.
  // Throws std::runtime_error "{service} sent an answer that is not valid
  // JSON" (blank and cut-off bodies included) or "{service} sent an answer
  // nested more than {kMaxJsonDepth} levels deep".
  Json requireJson(std::string_view service) const;

  // The response of one exchange for the request sent to `requestUrl`.
  static HttpResponse fromTransport(TransportResponse response, const std::string& requestUrl);
};

// Header names compare without regard to ASCII case.
bool sameHeaderName(std::string_view a, std::string_view b);
bool hasHeader(const HttpHeaders& headers, std::string_view name);
// Replaces every header of that name by one with the value, or adds it.
void setHeader(HttpHeaders& headers, std::string_view name, std::string_view value);

// Text decoded as UTF-8 the way a browser reads a response body.
std::string decodeUtf8(std::string_view bytes);

}  // namespace vetrolog::core
