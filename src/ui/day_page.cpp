#include "ui/day_page.h"

#include <fmt/format.h>

#include <charconv>
#include <chrono>

#include "core/clock.h"
#include "ui/html.h"

namespace vetrolog::ui {
namespace {

using namespace std::chrono;

std::optional<int> digits(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "yyyy-MM-dd" naming a real calendar date.
bool isIsoDate(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (const std::size_t at : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (text[at] < '0' || text[at] > '9') return false;
  }
  const year_month_day date{year(*digits(text.substr(0, 4))),
                            month(static_cast<unsigned>(*digits(text.substr(5, 2)))),
                            day(static_cast<unsigned>(*digits(text.substr(8, 2))))};
  return date.ok();
}

std::string todayInUtc() {
  const year_month_day today{floor<days>(core::currentTime())};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(today.year()),
                     static_cast<unsigned>(today.month()), static_cast<unsigned>(today.day()));
}

}  // namespace

void DayPage::load(const DayRoute& route, LoadDone done) {
  const std::string date = route.date && isIsoDate(*route.date) ? *route.date : todayInUtc();
  done(PageLoad::ready([this, date](View& view, const std::string& root) {
    view.apply(command::html(
        root, html("<header class=\"page-header\">"
                   "<a class=\"brand\" href=\"#/\" title=\"Back to the stand-up day\">"
                   "<img src=\"/logo.png\" width=\"28\" height=\"28\" alt=\"\">Vetrolog</a>"
                   "<h1 class=\"day-title\" data-date=\"{}\">{}</h1>"
                   "<a href=\"#/settings\" title=\"Sources, accounts and history\">Settings</a>"
                   "</header>",
                   date, date)
                  .str()));
    current_ = true;
  }));
}

bool DayPage::handle(const PageEvent&) {
  // The day page has no controls of its own yet.
  return false;
}

}  // namespace vetrolog::ui
