#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vetrolog::ui {

// One key of a day route and its value; none or empty leaves the key out.
using RouteKey = std::pair<std::string_view, std::optional<std::string>>;

// "#/" when no key has a value, else "#/?" and the keys with values, URL
// encoded in the given order: dayRoute({{"date", "2025-10-03"}, {"month", {}}})
// is "#/?date=2025-10-03".
std::string dayRoute(const std::vector<RouteKey>& keys);

}  // namespace vetrolog::ui
