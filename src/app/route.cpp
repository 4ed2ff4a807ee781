#include "app/route.h"

#include "core/http_response.h"
#include "core/http_url.h"

namespace vetrolog::app {
namespace {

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
  if (query.starts_with('?')) query.remove_prefix(1);
  // Malformed UTF-8 becomes the replacement character, so that the values are
  // valid wherever they go next (markup, JSON).
  auto params = core::formDecode(query);
  for (auto& [name, value] : params) {
    name = core::decodeUtf8(name);
    value = core::decodeUtf8(value);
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
  route.day.ticket = firstValue(params, "ticket");
  return route;
}

}  // namespace vetrolog::app
