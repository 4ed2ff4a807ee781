#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/page.h"

namespace vetrolog::app {

// The page a location fragment names and the values it passes.
struct Route {
  enum class Page { Day, Settings };

  Page page = Page::Day;
  ui::DayRoute day;                         // for the day page
  std::optional<std::string> settingsPage;  // for the settings page: the sub-page id

  bool operator==(const Route&) const = default;
};

// Reads a location fragment, with or without its leading "#":
// "/settings[/{id}][?…]" names the settings page, anything else the day page
// with the query keys date, month and highlighted ("1" turns the filter on).
Route parseRoute(std::string_view fragment);

// Reads a URL query ("a=1&b=x+y%21") into its name and value pairs, in order,
// the way a browser's URL search parameters do: "+" is a blank, "%XX" a byte,
// and byte sequences that are not UTF-8 become U+FFFD.
std::vector<std::pair<std::string, std::string>> readSearchParams(std::string_view query);

}  // namespace vetrolog::app
