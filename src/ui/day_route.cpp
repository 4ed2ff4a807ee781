#include "ui/day_route.h"

#include "core/http_url.h"

namespace vetrolog::ui {

std::string dayRoute(const std::vector<RouteKey>& keys) {
  core::FormFields fields;
  for (const auto& [key, value] : keys) {
    if (value && !value->empty()) fields.emplace_back(std::string(key), *value);
  }
  // The same form encoding that the page's URL search parameters read back.
  return fields.empty() ? "#/" : "#/?" + core::formEncode(fields);
}

}  // namespace vetrolog::ui
