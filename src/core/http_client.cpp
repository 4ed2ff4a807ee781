#include "core/http_client.h"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>

#include "core/sleep.h"
#include "core/stop_timer.h"
#include "core/text.h"

namespace vetrolog::core {
namespace {

std::mutex transportMutex;
Transport currentTransport;

std::string timeoutMessage(const std::string& url, std::int64_t timeoutMs) {
  return fmt::format("No answer from {} after {} s.", hostOf(url),
                     std::llround(static_cast<double>(timeoutMs) / 1000.0));
}

bool isOneOfNames(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::any_of(names.begin(), names.end(),
                     [&](std::string_view candidate) { return sameHeaderName(name, candidate); });
}

// "user:password" of a basic credential, none when it is no Base64.
std::optional<std::string> decodeBasic(std::string_view encoded) {
  std::string decoded(encoded.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(),
                        encoded.data(), encoded.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  decoded.resize(length);
  return decoded;
}

void addCredentialSecrets(std::string_view value, std::vector<std::string>& secrets) {
  secrets.emplace_back(value);
  const auto blank = value.find(' ');
  if (blank == std::string_view::npos) return;
  const std::string_view scheme = value.substr(0, blank);
  const std::string credential = trim(value.substr(blank + 1));
  secrets.push_back(credential);
  if (!sameHeaderName(scheme, "Basic")) return;
  if (const auto pair = decodeBasic(credential)) {
    secrets.push_back(*pair);
    if (const auto colon = pair->find(':'); colon != std::string::npos)
      secrets.push_back(pair->substr(colon + 1));
  }
}

// A secret as it may be echoed back: as written, escaped inside a JSON string
// (slashes too) and percent-encoded; of an address also its path and query,
// which is what a server sees of it.
std::vector<std::string> writtenForms(const std::string& secret) {
  std::vector<std::string> forms = {secret};
  if (const auto scheme = secret.find("://"); scheme != std::string::npos) {
    const auto path = secret.find('/', scheme + 3);
    if (path != std::string::npos && path + 1 < secret.size()) forms.push_back(secret.substr(path));
  }
  const std::size_t written = forms.size();
  for (std::size_t i = 0; i < written; ++i) {
    const std::string json = Json(forms[i]).dump(-1, ' ', false, Json::error_handler_t::replace);
    std::string jsonText = json.substr(1, json.size() - 2);
    std::string slashes;
    for (const char c : jsonText) slashes += c == '/' ? std::string("\\/") : std::string(1, c);
    forms.push_back(percentEncode(forms[i]));
    forms.push_back(std::move(jsonText));
    forms.push_back(std::move(slashes));
  }
  return forms;
}

}  // namespace

std::vector<std::string> requestSecrets(const HttpHeaders& headers,
                                        const std::optional<std::string>& formBody,
                                        const std::vector<std::string>& extra) {
  std::vector<std::string> secrets = extra;
  for (const auto& [name, value] : headers) {
    if (isOneOfNames(name, {"Authorization", "Proxy-Authorization"})) {
      addCredentialSecrets(value, secrets);
    } else if (isOneOfNames(name, {"PRIVATE-TOKEN"})) {
      secrets.push_back(value);
    }
  }
  if (formBody) {
    for (const auto& [name, value] : formDecode(*formBody)) {
      if (name == "refresh_token" || name == "client_secret" || name == "password")
        secrets.push_back(value);
    }
  }
  return secrets;
}

std::vector<std::string> addressSecrets(std::string_view address) {
  std::vector<std::string> secrets = {trim(address)};
  const auto url = Url::parse(secrets.front());
  if (!url) return secrets;
  // One piece as written and, when it reads as one form value, decoded.
  const auto addPart = [&](std::string_view written) {
    if (written.size() < kSecretAddressPart) return;
    secrets.emplace_back(written);
    if (written.find_first_of("&=") != std::string_view::npos) return;
    const FormFields decoded = formDecode(written);
    if (!decoded.empty() && decoded.front().first != written)
      secrets.push_back(decoded.front().first);
  };
  // Each piece between two separators.
  const auto eachPiece = [](std::string_view text, char separator, const auto& use) {
    for (std::size_t start = 0; start <= text.size();) {
      const std::size_t end = std::min(text.find(separator, start), text.size());
      use(text.substr(start, end - start));
      start = end + 1;
    }
  };
  eachPiece(url->path(), '/', addPart);
  eachPiece(url->query().value_or(""), '&', [&](std::string_view pair) {
    if (const auto equals = pair.find('='); equals != std::string_view::npos)
      addPart(pair.substr(equals + 1));
  });
  return secrets;
}

std::string redactSecrets(std::string_view text, const std::vector<std::string>& secrets) {
  std::vector<std::string> forms;
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    for (std::string& form : writtenForms(secret)) forms.push_back(std::move(form));
  }
  // The longest first, so that a secret inside another one leaves no piece.
  std::sort(forms.begin(), forms.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  constexpr std::string_view kHidden = "…";
  std::string result(text);
  for (const std::string& form : forms) {
    for (auto at = result.find(form); at != std::string::npos;
         at = result.find(form, at + kHidden.size())) {
      result.replace(at, form.size(), kHidden);
    }
  }
  return result;
}

bool retryFailedOrServerError(const HttpFailure& failure) {
  return failure.isError() || failure.response->serverError();
}

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) {}

std::string HttpClient::url(std::string_view path, const Query& query) const {
  return buildUrl(options_.baseUrl, path, query);
}

HttpResponse HttpClient::get(std::string_view path, const Query& query,
                             std::stop_token stop) const {
  return send("GET", url(path, query), std::nullopt, std::nullopt, stop);
}

HttpResponse HttpClient::post(std::string_view path, const Json& data, std::stop_token stop) const {
  // Invalid UTF-8 in a value must not make the request fail to build.
  std::string body = data.dump(-1, ' ', false, Json::error_handler_t::replace);
  return send("POST", url(path), std::move(body), "application/json", stop);
}

HttpResponse HttpClient::postForm(std::string_view path, const FormFields& fields,
                                  std::stop_token stop) const {
  return send("POST", url(path), formEncode(fields), "application/x-www-form-urlencoded", stop);
}

HttpResponse HttpClient::send(std::string_view method, const std::string& url,
                              std::optional<std::string> body,
                              std::optional<std::string> contentType, std::stop_token stop) const {
  HttpHeaders headers{{"Accept", "application/json"}};
  for (const auto& [name, value] : options_.headers) setHeader(headers, name, value);
  if (body && contentType) setHeader(headers, "Content-Type", *contentType);

  const RetryWhen& retryWhen =
      options_.retryWhen ? options_.retryWhen : RetryWhen(retryFailedOrServerError);
  const auto pause = [&stop](std::int64_t ms) {
    sleep(ms, stop);
    if (stop.stop_requested()) throw RequestCancelled();
  };

  int attemptNumber = 1;
  int waits = 0;
  for (;;) {
    std::optional<HttpResponse> response;
    std::exception_ptr error;
    try {
      response = attempt(method, url, headers, body, stop);
    } catch (...) {
      error = std::current_exception();
    }

    if (error) {
      if (stop.stop_requested()) std::rethrow_exception(error);
      if (attemptNumber < options_.tries && retryWhen(HttpFailure{error, nullptr})) {
        ++attemptNumber;
        pause(kHttpDefaults.retryDelayMs);
        continue;
      }
      std::rethrow_exception(error);
    }

    HttpResponse& r = *response;
    if (!r.ok() && options_.rateLimit && options_.rateLimit->wait &&
        waits < options_.rateLimit->maxWaits) {
      if (const auto waitMs = options_.rateLimit->wait(r, waits)) {
        // Waits are counted apart from attempts: the attempt number stays.
        ++waits;
        if (options_.rateLimit->onWait) options_.rateLimit->onWait(*waitMs);
        pause(*waitMs);
        continue;
      }
    }
    if (!r.ok() && attemptNumber < options_.tries && retryWhen(HttpFailure{nullptr, &r})) {
      ++attemptNumber;
      pause(kHttpDefaults.retryDelayMs);
      continue;
    }
    if (r.ok() || !options_.throwOnError) return std::move(r);
    // Some servers echo the request in their error pages.
    const bool formBody = contentType == "application/x-www-form-urlencoded";
    r.body = redactSecrets(
        r.body, requestSecrets(headers, formBody ? body : std::nullopt, options_.secrets));
    if (options_.onError) options_.onError(r);
    throw HttpError(std::move(r));
  }
}

HttpResponse HttpClient::attempt(std::string_view method, const std::string& url,
                                 const HttpHeaders& headers, const std::optional<std::string>& body,
                                 std::stop_token stop) const {
  if (stop.stop_requested()) throw RequestCancelled();
  const Transport transport = options_.transport ? options_.transport : installedTransport();
  TransportRequest request;
  request.method = std::string(method);
  request.url = url;
  request.headers = headers;
  request.body = body;

  // The exchange ends on the caller's stop and on the time-out alike.
  std::stop_source exchange;
  const std::stop_callback forwardStop(stop, [exchange]() mutable { exchange.request_stop(); });
  const std::int64_t timeoutMs = options_.timeoutMs.value_or(kHttpDefaults.timeoutMs);
  const StopTimer timer(std::chrono::milliseconds(timeoutMs), exchange);
  try {
    return HttpResponse::fromTransport(transport(request, exchange.get_token()), url);
  } catch (...) {
    if (timer.fired() && !stop.stop_requested()) {
      throw std::runtime_error(timeoutMessage(url, timeoutMs));
    }
    throw;
  }
}

std::string HttpClient::redact(std::string_view text) const {
  return redactSecrets(text, requestSecrets(options_.headers, std::nullopt, options_.secrets));
}

void setTransport(Transport transport) {
  std::scoped_lock lock(transportMutex);
  currentTransport = std::move(transport);
}

Transport installedTransport() {
  std::scoped_lock lock(transportMutex);
  if (!currentTransport) throw std::runtime_error("No HTTP transport is installed.");
  return currentTransport;
}

Transport withEmptyOrigin(Transport shellTransport) {
  if (!shellTransport) return {};
  return [shellTransport = std::move(shellTransport)](const TransportRequest& request,
                                                      std::stop_token stop) {
    TransportRequest sent = request;
    setHeader(sent.headers, "Origin", "");
    return shellTransport(sent, stop);
  };
}

std::string basicAuthorization(std::string_view user, std::string_view password) {
  const std::string credentials = std::string(user) + ":" + std::string(password);
  std::string encoded(sodium_base64_ENCODED_LEN(credentials.size(), sodium_base64_VARIANT_ORIGINAL),
                      '\0');
  sodium_bin2base64(encoded.data(), encoded.size(),
                    reinterpret_cast<const unsigned char*>(credentials.data()), credentials.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  encoded.resize(encoded.size() - 1);  // the terminating NUL
  return "Basic " + encoded;
}

}  // namespace vetrolog::core
