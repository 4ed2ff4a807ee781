#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/http_error.h"
#include "core/http_response.h"
#include "core/http_transport.h"
#include "core/http_url.h"
#include "core/json.h"

namespace vetrolog::core {

// Process-wide values of every client.
struct HttpDefaults {
  std::int64_t retryDelayMs = 500;  // the pause before a retry
  std::int64_t timeoutMs = 30'000;  // one attempt, when a client sets none
};
inline constexpr HttpDefaults kHttpDefaults{};

// A failed attempt as a retry rule sees it: either the attempt threw (error
// set, response null) or it gave a response outside 200 to 299.
struct HttpFailure {
  std::exception_ptr error{};
  const HttpResponse* response = nullptr;
  bool isError() const { return response == nullptr; }
};
using RetryWhen = std::function<bool(const HttpFailure&)>;

// The default rule: a thrown error is always retried, a response when it is a
// server error.
bool retryFailedOrServerError(const HttpFailure& failure);

struct RateLimit {
  int maxWaits = 0;
  // Milliseconds to wait before sending the same request again, or none when
  // the response does not ask to slow down (or the wait is refused).
  std::function<std::optional<std::int64_t>(const HttpResponse& response, int waitsSoFar)> wait{};
  // Told of each wait before it starts.
  std::function<void(std::int64_t ms)> onWait{};
};

struct HttpClientOptions {
  std::string baseUrl{};
  // Sent with every request; may replace the default Accept.
  HttpHeaders headers{};
  int tries = 1;          // the most attempts, counting the first
  RetryWhen retryWhen{};  // empty: retryFailedOrServerError
  bool throwOnError = true;
  // Called just before HttpError is raised; an error it throws takes its place.
  std::function<void(const HttpResponse& response)> onError{};
  std::optional<RateLimit> rateLimit{};
  std::optional<std::int64_t> timeoutMs{};
  // Texts that must never show in an error, besides the credentials in the
  // headers and the secret fields of a form body, which are found by
  // themselves: a calendar address, for example.
  std::vector<std::string> secrets{};
  // The exchanges go here instead of the process-wide transport when set.
  Transport transport{};
};

// Sends requests through the process-wide transport with retries, time-outs
// and rate-limit waits. Calls block; the stop token ends a call at once,
// during a wait too, with RequestCancelled. A client keeps no state besides
// its options, so one client may serve several threads.
class HttpClient {
 public:
  HttpClient() = default;
  explicit HttpClient(HttpClientOptions options);

  const HttpClientOptions& options() const { return options_; }

  // The full address of `path` under the base address with the query set.
  std::string url(std::string_view path, const Query& query = {}) const;

  HttpResponse get(std::string_view path, const Query& query = {}, std::stop_token stop = {}) const;
  // The body is the JSON text of `data`, sent as application/json.
  HttpResponse post(std::string_view path, const Json& data, std::stop_token stop = {}) const;
  // The body is `fields` in the form encoding.
  HttpResponse postForm(std::string_view path, const FormFields& fields,
                        std::stop_token stop = {}) const;

  // The retry and wait loop around `attempt`.
  HttpResponse send(std::string_view method, const std::string& url,
                    std::optional<std::string> body = std::nullopt,
                    std::optional<std::string> contentType = std::nullopt,
                    std::stop_token stop = {}) const;
  // One exchange bounded by the time-out: "No answer from {host} after
  // {seconds} s." when it runs out.
  HttpResponse attempt(std::string_view method, const std::string& url, const HttpHeaders& headers,
                       const std::optional<std::string>& body, std::stop_token stop = {}) const;

  // The text with the secrets of this client's requests blanked out, for a
  // caller that shows the body of an answer it was given back.
  std::string redact(std::string_view text) const;

 private:
  HttpClientOptions options_;
};

// Replaces the transport of every client; an empty function removes it.
void setTransport(Transport transport);
// The transport installed now; throws std::runtime_error when there is none.
Transport installedTransport();
// The shell's transport as start-up installs it: every request goes out with
// its "Origin" set to empty text, so that none is sent. Empty stays empty.
Transport withEmptyOrigin(Transport shellTransport);

// The secrets of one request: the credentials of its Authorization,
// Proxy-Authorization and PRIVATE-TOKEN headers (a basic pair also decoded,
// and its password alone), the secret fields of a form body (refresh_token,
// client_secret, password) and the `extra` texts.
std::vector<std::string> requestSecrets(const HttpHeaders& headers,
                                        const std::optional<std::string>& formBody,
                                        const std::vector<std::string>& extra = {});

// A secret address (a published calendar link, whose path or query is its
// key) and the parts of it that a server may repeat on their own: each path
// segment and query value of at least kSecretAddressPart characters, as
// written and percent-decoded.
inline constexpr std::size_t kSecretAddressPart = 16;
std::vector<std::string> addressSecrets(std::string_view address);

// The text with every secret, as written and as escaped in JSON or in a URL,
// replaced by "…". Error excerpts go through it before they are stored,
// logged or shown.
std::string redactSecrets(std::string_view text, const std::vector<std::string>& secrets);

// "Basic " and the Base64 (with padding) of the UTF-8 text "{user}:{password}".
std::string basicAuthorization(std::string_view user, std::string_view password);

}  // namespace vetrolog::core
