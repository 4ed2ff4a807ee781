#include "app/route.h"

#include <gtest/gtest.h>

#include <ostream>

namespace vetrolog::app {

void PrintTo(const Route& route, std::ostream* out) {
  if (route.page == Route::Page::Settings) {
    *out << "settings " << route.settingsPage.value_or("(none)");
  } else {
    *out << "day date=" << route.day.date.value_or("(none)")
         << " month=" << route.day.month.value_or("(none)")
         << " highlighted=" << route.day.highlighted;
  }
}

namespace {

Route day(std::optional<std::string> date = std::nullopt,
          std::optional<std::string> month = std::nullopt, bool highlighted = false) {
  return Route{Route::Page::Day, ui::DayRoute{std::move(date), std::move(month), highlighted}, {}};
}

Route settings(std::optional<std::string> id) {
  return Route{Route::Page::Settings, {}, std::move(id)};
}

TEST(Route, ReadsTheFragment) {
  const struct {
    const char* fragment;
    Route expected;
  } cases[] = {
      {"", day()},
      {"#", day()},
      {"#/", day()},
      {"/", day()},
      {"#/?date=2024-05-01", day("2024-05-01")},
      {"#/?date=2024-05-01&month=2024-03&highlighted=1", day("2024-05-01", "2024-03", true)},
      {"#/?highlighted=1", day(std::nullopt, std::nullopt, true)},
      {"#/?highlighted=true", day()},
      {"#/?highlighted=yes", day()},
      {"#/?highlighted=2", day()},
      {"#/?highlighted=", day()},
      {"#/?highlighted=1&highlighted=0", day(std::nullopt, std::nullopt, true)},
      {"#/?date=2024-05-01?date=2024-06-01", day("2024-05-01")},
      {"#/?a=1?highlighted=1", day()},
      {"#/?date=%32024-05-01", day("2024-05-01")},
      {"#/settings", settings(std::nullopt)},
      {"/settings", settings(std::nullopt)},
      {"#/settings/jira", settings("jira")},
      {"#/settings/unknown", settings("unknown")},
      {"#/settings/", settings("")},
      {"#/settings/jira/more", settings("jira")},
      {"#/settings?date=2024-05-01", settings(std::nullopt)},
      {"#/settings/jira?x=1", settings("jira")},
      {"#settings/jira", day()},
      {"settings/jira", day()},
      {"#/Settings", day()},
      {"#/settingsx", day()},
      {"#//settings", day()},
  };
  for (const auto& [fragment, expected] : cases) {
    EXPECT_EQ(parseRoute(fragment), expected) << fragment;
  }
}

TEST(Route, DecodesQueriesLikeABrowser) {
  using Params = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(readSearchParams("a=1&b=x+y%21&c"), (Params{{"a", "1"}, {"b", "x y!"}, {"c", ""}}));
  EXPECT_EQ(readSearchParams("?&&a=%3D%26&=v&k=a=b"),
            (Params{{"a", "=&"}, {"", "v"}, {"k", "a=b"}}));
  // Broken escapes stay as they are; bytes that are not UTF-8 become U+FFFD.
  EXPECT_EQ(readSearchParams("p=100%&q=%zz&r=%4"),
            (Params{{"p", "100%"}, {"q", "%zz"}, {"r", "%4"}}));
  EXPECT_EQ(readSearchParams("s=%C3%A9%FF"), (Params{{"s", "é\xEF\xBF\xBD"}}));
  EXPECT_EQ(readSearchParams("t=%e2%9c%93"), (Params{{"t", "✓"}}));
  EXPECT_EQ(readSearchParams(""), Params{});
}

}  // namespace
}  // namespace vetrolog::app
