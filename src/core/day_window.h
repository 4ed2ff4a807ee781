#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/instant.h"

namespace vetrolog::core {

// A user's day is a calendar date in the configured zone that begins at the
// configured time of day ("day start") and ends at that time on the next date,
// so late work past midnight counts for the day before. A "day" value is the
// local midnight of its date, carried in that zone.

// "HH:MM": hours 00 to 23, minutes 00 to 59, nothing before or after (RE2 syntax).
inline constexpr std::string_view TIME_OF_DAY_PATTERN = "^(?:[01][0-9]|2[0-3]):[0-5][0-9]$";

struct TimeOfDay {
  int hour = 0;
  int minute = 0;
  friend bool operator==(const TimeOfDay&, const TimeOfDay&) = default;
};

// The trimmed text read as a time of day; midnight when it is none.
TimeOfDay parseTimeOfDay(std::string_view text);

// Half-open: the instants t with start <= t < end count for the day.
struct DayWindow {
  Instant start;
  Instant end;
};

// A refused day argument or collection range; its message is for the user.
class DateArgumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// When the calendar day of `value` (in its own zone) begins: its date at the
// day start, seconds zero. A day start skipped by a daylight-saving gap moves
// forward by the gap; one that occurs twice takes the first occurrence.
Instant dayStartOf(const Instant& value, std::string_view dayStart = "00:00");

// From the day start of `day` to the day start of the next calendar date:
// 24 hours, or 23 and 25 on the days the clocks change.
DayWindow dayWindow(const Instant& day, std::string_view dayStart = "00:00");

// The day that `instant` counts for in `zone`.
Instant activityDayOf(const Instant& instant, Zone zone, std::string_view dayStart = "00:00");
// The day that counts as today (now from core::currentTime).
Instant activityToday(Zone zone, std::string_view dayStart = "00:00");

// "today", "yesterday" (trimmed, any case) or a real date "YYYY-MM-DD" as a
// day in `zone`. Throws DateArgumentError
// `Invalid date "{a}": use YYYY-MM-DD, today or yesterday.` with the argument
// trimmed and lower-cased.
Instant parseDayArgument(std::string_view text, Zone zone, std::string_view dayStart = "00:00");

// Exactly "YYYY-MM-DD" naming a real date, no blanks: its day in `zone`;
// none otherwise.
std::optional<Instant> parseStrictDate(std::string_view text, Zone zone);

// The earlier of the two; `a` when they are the same point in time.
Instant earlierOf(const Instant& a, const Instant& b);

// "yyyy-MM-dd" of the calendar date in the value's own zone.
std::string formatDay(const Instant& value);

// Working days stepped over from `a` up to `b`: counting from `a` in steps of
// one calendar day while the step is earlier than `b`, the steps that fall on
// Monday to Friday in `a`'s zone. 0 when `b` is not later than `a`.
int countWorkingDays(const Instant& a, const Instant& b);

}  // namespace vetrolog::core
