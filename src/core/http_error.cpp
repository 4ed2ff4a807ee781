#include "core/http_error.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include "core/http_url.h"
#include "core/text.h"

namespace vetrolog::core {
namespace {

// The white space of the text helpers: Unicode space, line and paragraph
// separators, the ASCII controls tab to carriage return and U+FEFF.
bool isWhiteSpace(utf8proc_int32_t c) {
  if (c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0xFEFF) return true;
  if (c <= 0x7F) return false;
  const utf8proc_category_t category = utf8proc_category(c);
  return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL ||
         category == UTF8PROC_CATEGORY_ZP;
}

// Every run of white space as one blank.
std::string foldWhiteSpace(std::string_view text) {
  std::string folded;
  folded.reserve(text.size());
  bool inWhiteSpace = false;
  const auto* data = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  std::size_t at = 0;
  while (at < text.size()) {
    utf8proc_int32_t c = 0;
    const utf8proc_ssize_t decoded =
        utf8proc_iterate(data + at, static_cast<utf8proc_ssize_t>(text.size() - at), &c);
    // A stray byte is kept as it is.
    const std::size_t length = decoded > 0 ? static_cast<std::size_t>(decoded) : 1;
    if (decoded > 0 && isWhiteSpace(c)) {
      if (!inWhiteSpace) folded += ' ';
      inWhiteSpace = true;
    } else {
      folded.append(text.substr(at, length));
      inWhiteSpace = false;
    }
    at += length;
  }
  return folded;
}

}  // namespace

std::string bodyExcerpt(std::string_view body, std::size_t limit) {
  return cutTo(trim(foldWhiteSpace(body)), limit);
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
