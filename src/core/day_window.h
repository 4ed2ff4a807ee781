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
// trimmed and lower-cased, and `Invalid date "{a}": days before 2000-01-01
// cannot be named.` for a date before EARLIEST_DAY.
Instant parseDayArgument(std::string_view text, Zone zone, std::string_view dayStart = "00:00");

// Exactly "YYYY-MM-DD" naming a real date, no blanks: its day in `zone`;
// none otherwise.
std::optional<Instant> parseStrictDate(std::string_view text, Zone zone);

// The first day a user can name. Earlier years are slips of the keyboard (0025
// for 2025), and would send a collection back over thousands of days.
inline constexpr std::string_view EARLIEST_DAY = "2000-01-01";

// A day the user typed or picked, read the one way that every form and route
// shares: `day` is set for a real date "YYYY-MM-DD" from EARLIEST_DAY on;
// `tooEarly` tells a real date before it from text that is no date at all.
struct UserDay {
  std::optional<Instant> day;
  bool tooEarly = false;
};
UserDay readUserDay(std::string_view text, Zone zone);

// "The {what} cannot be before 2000-01-01.", `what` being "day", "end day"...
std::string tooEarlyMessage(std::string_view what);

// The earlier of the two; `a` when they are the same point in time.
Instant earlierOf(const Instant& a, const Instant& b);

// "yyyy-MM-dd" of the calendar date in the value's own zone.
std::string formatDay(const Instant& value);

// Working days stepped over from `a` up to `b`: counting from `a` in steps of
// one calendar day while the step is earlier than `b`, the steps that fall on
// Monday to Friday in `a`'s zone. 0 when `b` is not later than `a`.
int countWorkingDays(const Instant& a, const Instant& b);

}  // namespace vetrolog::core
