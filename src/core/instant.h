#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/zone.h"

namespace vetrolog::core {

// A date and a time of day as read on a wall clock. Months and days count
// from 1, weekdays are not part of it.
struct LocalDateTime {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;

  friend bool operator==(const LocalDateTime&, const LocalDateTime&) = default;
};

// A point in time carried together with the zone it is read in. Two instants
// compare by the point in time alone, whatever their zones. Calendar
// operations work on the wall clock of the instant's own zone.
class Instant {
 public:
  // 1970-01-01 00:00:00 UTC.
  Instant() = default;
  explicit Instant(TimePoint point, Zone zone = Zone::utc()) : point_(point), zone_(zone) {}

  // The current instant from core::currentTime(), so tests can fix it.
  static Instant now(Zone zone = Zone::utc());
  // Sub-millisecond parts are dropped.
  static Instant fromSystemTime(SystemTime time, Zone zone = Zone::utc());
  static Instant fromEpochMilliseconds(std::int64_t ms, Zone zone = Zone::utc());
  static Instant fromEpochSeconds(std::int64_t seconds, Zone zone = Zone::utc());
  // The instant at which the zone's clock reads `local` (see Zone::resolve for
  // gaps and overlaps). Throws std::runtime_error when the fields name no real
  // date or time ("2024-02-30", hour 24).
  static Instant fromLocal(const LocalDateTime& local, Zone zone);

  TimePoint point() const { return point_; }
  const Zone& zone() const { return zone_; }
  std::int64_t epochMilliseconds() const { return point_.time_since_epoch().count(); }
  // Rounded down to the whole second.
  std::int64_t epochSeconds() const;
  SystemTime toSystemTime() const { return SystemTime(point_.time_since_epoch()); }

  // The same point in time, read in another zone.
  Instant toZone(Zone zone) const { return Instant(point_, zone); }
  Instant toUtc() const { return toZone(Zone::utc()); }

  // Wall-clock fields in the instant's zone.
  LocalDateTime local() const;
  int year() const { return local().year; }
  int month() const { return local().month; }
  int day() const { return local().day; }
  int hour() const { return local().hour; }
  int minute() const { return local().minute; }
  int second() const { return local().second; }
  // 1 for Monday to 7 for Sunday.
  int weekday() const;

  // Local midnight of the calendar day, and of the first day of the month.
  Instant startOfDay() const;
  Instant startOfMonth() const;
  // Same calendar date, the given local time of day.
  Instant withTimeOfDay(int hour, int minute, int second = 0, int millisecond = 0) const;
  // Whole calendar days and months with the local time of day kept; a day of
  // the month that the target month lacks becomes its last day (31 January
  // plus one month is 29 February in a leap year).
  Instant plusDays(int days) const;
  Instant minusDays(int days) const { return plusDays(-days); }
  Instant plusMonths(int months) const;
  Instant minusMonths(int months) const { return plusMonths(-months); }

  // Date-pattern formatting in the instant's zone. Letters: yyyy (yy), MM (M),
  // MMM/LLL "Mar", MMMM/LLLL "March", dd (d), HH (H), mm (m), ss (s), SSS
  // milliseconds, EEE/ccc "Tue", EEEE/cccc "Tuesday", XXX "+01:00" or "Z";
  // 'text' in single quotes is literal ('' is a quote). Other characters are
  // copied. An unknown letter throws std::invalid_argument.
  std::string format(std::string_view pattern) const;

  // Exact durations, not calendar steps; the zone is kept.
  friend Instant operator+(const Instant& a, std::chrono::milliseconds d) {
    return Instant(a.point_ + d, a.zone_);
  }
  friend Instant operator-(const Instant& a, std::chrono::milliseconds d) {
    return Instant(a.point_ - d, a.zone_);
  }
  friend std::chrono::milliseconds operator-(const Instant& a, const Instant& b) {
    return a.point_ - b.point_;
  }

  friend bool operator==(const Instant& a, const Instant& b) { return a.point_ == b.point_; }
  friend std::strong_ordering operator<=>(const Instant& a, const Instant& b) {
    return a.point_ <=> b.point_;
  }

 private:
  TimePoint point_{};
  Zone zone_;
};

// Whole minutes from `from` to `to`, cut towards zero; negative when `to` is earlier.
std::int64_t minutesBetween(const Instant& from, const Instant& to);
// Days of 24 hours from `from` to `to`, with the fraction.
double daysBetween(const Instant& from, const Instant& to);

// English names, weekday 1 (Monday) to 7 and month 1 to 12.
std::string_view weekdayName(int weekday);
std::string_view monthName(int month);

// "2024-03-05T07:08:09.999+01:00 Europe/Paris", for test output and logs.
std::ostream& operator<<(std::ostream& out, const Instant& instant);

}  // namespace vetrolog::core
