#include "core/http_response.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include <algorithm>
#include <stdexcept>

#include "core/json_helpers.h"

namespace vetrolog::core {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool isBlank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  });
}

}  // namespace

bool sameHeaderName(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

bool hasHeader(const HttpHeaders& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& header) { return sameHeaderName(header.first, name); });
}

void setHeader(HttpHeaders& headers, std::string_view name, std::string_view value) {
  const auto same = [&](const auto& header) { return sameHeaderName(header.first, name); };
  const auto first = std::find_if(headers.begin(), headers.end(), same);
  if (first == headers.end()) {
    headers.emplace_back(std::string(name), std::string(value));
    return;
  }
  first->second = std::string(value);
  headers.erase(std::remove_if(std::next(first), headers.end(), same), headers.end());
}

std::string decodeUtf8(std::string_view bytes) {
  if (bytes.starts_with(kByteOrderMark)) bytes.remove_prefix(kByteOrderMark.size());
  std::string text;
  text.reserve(bytes.size());
  const auto* data = reinterpret_cast<const utf8proc_uint8_t*>(bytes.data());
  std::size_t at = 0;
  while (at < bytes.size()) {
    utf8proc_int32_t codePoint = 0;
    const utf8proc_ssize_t length =
        utf8proc_iterate(data + at, static_cast<utf8proc_ssize_t>(bytes.size() - at), &codePoint);
    if (length > 0) {
      text.append(bytes.substr(at, static_cast<std::size_t>(length)));
      at += static_cast<std::size_t>(length);
    } else {
      text.append(kReplacement);
      ++at;
    }
  }
  return text;
}

std::string HttpResponse::header(std::string_view name) const {
  std::string value;
  bool found = false;
  for (const auto& [headerName, headerValue] : headers) {
    if (!sameHeaderName(headerName, name)) continue;
    if (found) value += ", ";
    value += headerValue;
    found = true;
  }
  return value;
}

std::optional<Json> HttpResponse::json() const {
  if (isBlank(body)) return std::nullopt;
  return tryParseJson(body);
}

Json HttpResponse::requireJson(std::string_view service) const {
  if (!nestsWithin(body)) {
    throw std::runtime_error(
        fmt::format("{} sent an answer nested more than {} levels deep", service, kMaxJsonDepth));
  }
  if (auto parsed = json()) return std::move(*parsed);
  throw std::runtime_error(fmt::format("{} sent an answer that is not valid JSON", service));
}

HttpResponse HttpResponse::fromTransport(TransportResponse response,
                                         const std::string& requestUrl) {
  HttpResponse result;
  result.status = response.status;
  result.statusText = std::move(response.statusText);
  result.url = response.url.empty() ? requestUrl : std::move(response.url);
  result.headers = std::move(response.headers);
  result.body = decodeUtf8(response.body);
  return result;
}

}  // namespace vetrolog::core
