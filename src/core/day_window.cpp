#include "core/day_window.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include "core/text.h"

namespace vetrolog::core {
namespace {

// "YYYY-MM-DD" naming a real date: its local midnight in `zone`.
std::optional<Instant> readDate(std::string_view text, const Zone& zone) {
  static const re2::RE2 pattern(R"(([0-9]{4})-([0-9]{2})-([0-9]{2}))");
  int year = 0;
  int month = 0;
  int day = 0;
  if (!re2::RE2::FullMatch(text, pattern, &year, &month, &day)) return std::nullopt;
  const std::chrono::year_month_day date = std::chrono::year(year) /
                                           std::chrono::month(static_cast<unsigned>(month)) /
                                           std::chrono::day(static_cast<unsigned>(day));
  if (!date.ok()) return std::nullopt;
  return Instant::fromLocal({.year = year, .month = month, .day = day}, zone);
}

}  // namespace

TimeOfDay parseTimeOfDay(std::string_view text) {
  static const re2::RE2 pattern{std::string(TIME_OF_DAY_PATTERN)};
  const std::string digits = trim(text);
  TimeOfDay time;
  if (!re2::RE2::FullMatch(digits, pattern)) return time;
  time.hour = (digits[0] - '0') * 10 + (digits[1] - '0');
  time.minute = (digits[3] - '0') * 10 + (digits[4] - '0');
  return time;
}

Instant dayStartOf(const Instant& value, std::string_view dayStart) {
  const TimeOfDay start = parseTimeOfDay(dayStart);
  return value.withTimeOfDay(start.hour, start.minute);
}

DayWindow dayWindow(const Instant& day, std::string_view dayStart) {
  return {dayStartOf(day, dayStart), dayStartOf(day.startOfDay().plusDays(1), dayStart)};
}

Instant activityDayOf(const Instant& instant, Zone zone, std::string_view dayStart) {
  const Instant day = instant.toZone(zone).startOfDay();
  return instant < dayStartOf(day, dayStart) ? day.minusDays(1) : day;
}

Instant activityToday(Zone zone, std::string_view dayStart) {
  return activityDayOf(Instant::now(), zone, dayStart);
}

Instant parseDayArgument(std::string_view text, Zone zone, std::string_view dayStart) {
  const std::string argument = toLowerCase(trim(text));
  if (argument == "today") return activityToday(zone, dayStart);
  if (argument == "yesterday") return activityToday(zone, dayStart).minusDays(1);
  const UserDay read = readUserDay(argument, zone);
  if (read.day) return *read.day;
  if (read.tooEarly) {
    throw DateArgumentError(fmt::format("Invalid date \"{}\": days before {} cannot be named.",
                                        argument, EARLIEST_DAY));
  }
  throw DateArgumentError(
      fmt::format("Invalid date \"{}\": use YYYY-MM-DD, today or yesterday.", argument));
}

std::optional<Instant> parseStrictDate(std::string_view text, Zone zone) {
  return readDate(text, zone);
}

UserDay readUserDay(std::string_view text, Zone zone) {
  std::optional<Instant> day = readDate(text, zone);
  // Text order is date order for "YYYY-MM-DD".
  if (day && text < EARLIEST_DAY) return {std::nullopt, true};
  return {std::move(day), false};
}

std::string tooEarlyMessage(std::string_view what) {
  return fmt::format("The {} cannot be before {}.", what, EARLIEST_DAY);
}

Instant earlierOf(const Instant& a, const Instant& b) {
  return b < a ? b : a;
}

std::string formatDay(const Instant& value) {
  return value.format("yyyy-MM-dd");
}

int countWorkingDays(const Instant& a, const Instant& b) {
  int count = 0;
  for (Instant step = a; step < b; step = step.plusDays(1)) {
    if (step.weekday() <= 5) ++count;
  }
  return count;
}

}  // namespace vetrolog::core
