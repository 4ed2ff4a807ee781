#include "app/route.h"

#include <utf8proc.h>

namespace vetrolog::app {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Every malformed sequence becomes the replacement character, so that the
// text is valid UTF-8 wherever it goes next (markup, JSON).
std::string validUtf8(const std::string& bytes) {
  std::string text;
  text.reserve(bytes.size());
  const auto* at = reinterpret_cast<const utf8proc_uint8_t*>(bytes.data());
  auto left = static_cast<utf8proc_ssize_t>(bytes.size());
  while (left > 0) {
    utf8proc_int32_t codePoint = 0;
    const utf8proc_ssize_t used = utf8proc_iterate(at, left, &codePoint);
    if (used > 0) {
      text.append(reinterpret_cast<const char*>(at), static_cast<std::size_t>(used));
      at += used;
      left -= used;
    } else {
      text += "\xEF\xBF\xBD";
      ++at;
      --left;
    }
  }
  return text;
}

std::string decodeComponent(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
               hexValue(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  return validUtf8(bytes);
}

std::optional<std::string> firstValue(
    const std::vector<std::pair<std::string, std::string>>& params, std::string_view name) {
  for (const auto& [key, value] : params) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// The piece of `text` at `index` when split at `separator`, none past the end.
std::optional<std::string_view> piece(std::string_view text, char separator, std::size_t index) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < index; ++i) {
    const std::size_t found = text.find(separator, start);
    if (found == std::string_view::npos) return std::nullopt;
    start = found + 1;
  }
  const std::size_t end = text.find(separator, start);
  return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> readSearchParams(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> params;
  if (query.starts_with('?')) query.remove_prefix(1);
  std::size_t start = 0;
  while (start <= query.size()) {
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string_view pair = query.substr(start, end - start);
    if (!pair.empty()) {
      const std::size_t equals = pair.find('=');
      if (equals == std::string_view::npos) {
        params.emplace_back(decodeComponent(pair), "");
      } else {
        params.emplace_back(decodeComponent(pair.substr(0, equals)),
                            decodeComponent(pair.substr(equals + 1)));
      }
    }
    start = end + 1;
  }
  return params;
}

Route parseRoute(std::string_view fragment) {
  if (fragment.starts_with('#')) fragment.remove_prefix(1);
  const std::string_view path = *piece(fragment, '?', 0);
  const std::string_view query = piece(fragment, '?', 1).value_or("");

  Route route;
  if (piece(path, '/', 1) == "settings") {
    route.page = Route::Page::Settings;
    if (const auto id = piece(path, '/', 2)) route.settingsPage = std::string(*id);
    return route;
  }
  const auto params = readSearchParams(query);
  route.day.date = firstValue(params, "date");
  route.day.month = firstValue(params, "month");
  route.day.highlighted = firstValue(params, "highlighted") == "1";
  return route;
}

}  // namespace vetrolog::app
