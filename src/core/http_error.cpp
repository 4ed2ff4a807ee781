#include "core/http_error.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include "core/http_url.h"

namespace vetrolog::core {
namespace {

// The white space of a JavaScript "\s": ASCII blanks and controls, the
// Unicode space separators, the line and paragraph separators and U+FEFF.
bool isWhiteSpace(utf8proc_int32_t c) {
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return true;
  if (c == 0x2028 || c == 0x2029 || c == 0xFEFF) return true;
  return c > 0x7F && utf8proc_category(c) == UTF8PROC_CATEGORY_ZS;
}

}  // namespace

// TODO(text helpers): switch to the shared white-space folding and cutting
// once they exist; this copy follows the same rules.
std::string bodyExcerpt(std::string_view body, std::size_t limit) {
  std::string out;
  std::size_t codePoints = 0;
  bool pendingBlank = false;
  const auto* data = reinterpret_cast<const utf8proc_uint8_t*>(body.data());
  std::size_t at = 0;
  while (at < body.size() && codePoints < limit) {
    utf8proc_int32_t c = 0;
    utf8proc_ssize_t length =
        utf8proc_iterate(data + at, static_cast<utf8proc_ssize_t>(body.size() - at), &c);
    if (length <= 0) {
      c = 0xFFFD;
      length = 1;
    }
    if (isWhiteSpace(c)) {
      pendingBlank = !out.empty();
    } else {
      if (pendingBlank) {
        out += ' ';
        ++codePoints;
        pendingBlank = false;
        if (codePoints == limit) break;
      }
      if (c == 0xFFFD && length == 1) {
        out += "\xEF\xBF\xBD";
      } else {
        out.append(body.substr(at, static_cast<std::size_t>(length)));
      }
      ++codePoints;
    }
    at += static_cast<std::size_t>(length);
  }
  return out;
}

std::string httpErrorMessage(const HttpResponse& response) {
  std::string message = fmt::format("HTTP {} from {}", response.status, hostOf(response.url));
  const std::string excerpt = bodyExcerpt(response.body);
  if (!excerpt.empty()) message += ": " + excerpt;
  return message;
}

HttpError::HttpError(HttpResponse response)
    : std::runtime_error(httpErrorMessage(response)),
      response_(std::make_shared<const HttpResponse>(std::move(response))) {}

}  // namespace vetrolog::core
