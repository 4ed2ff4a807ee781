#include "ui/day_route.h"

#include <fmt/format.h>

namespace vetrolog::ui {
namespace {

// The form encoding that the page's URL search parameters read back:
// letters, digits and * - . _ stay, a blank becomes "+", every other byte %XX.
std::string formEncode(std::string_view text) {
  std::string encoded;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                       (byte >= '0' && byte <= '9') || byte == '*' || byte == '-' || byte == '.' ||
                       byte == '_';
    if (plain) {
      encoded += c;
    } else if (byte == ' ') {
      encoded += '+';
    } else {
      encoded += fmt::format("%{:02X}", byte);
    }
  }
  return encoded;
}

}  // namespace

std::string dayRoute(const std::vector<RouteKey>& keys) {
  std::string query;
  for (const auto& [key, value] : keys) {
    if (!value || value->empty()) continue;
    if (!query.empty()) query += '&';
    query += formEncode(key) + '=' + formEncode(*value);
  }
  return query.empty() ? "#/" : "#/?" + query;
}

}  // namespace vetrolog::ui
