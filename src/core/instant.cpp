#include "core/instant.h"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <ostream>
#include <stdexcept>

namespace vetrolog::core {
namespace {

namespace chrono = std::chrono;
using chrono::milliseconds;

constexpr std::array<std::string_view, 7> kWeekdays = {
    "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
constexpr std::array<std::string_view, 12> kMonths = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

chrono::year_month_day toYmd(const LocalDateTime& t) {
  return chrono::year(t.year) / chrono::month(static_cast<unsigned>(t.month)) /
         chrono::day(static_cast<unsigned>(t.day));
}

LocalDateTime withDate(LocalDateTime t, const chrono::year_month_day& date) {
  t.year = static_cast<int>(date.year());
  t.month = static_cast<int>(static_cast<unsigned>(date.month()));
  t.day = static_cast<int>(static_cast<unsigned>(date.day()));
  return t;
}

bool isRealTime(const LocalDateTime& t) {
  return t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 && t.second >= 0 &&
         t.second <= 59 && t.millisecond >= 0 && t.millisecond <= 999;
}

void appendNumber(std::string& out, int value, std::size_t width) {
  out += fmt::format("{:0{}}", value, width);
}

void appendOffset(std::string& out, chrono::seconds offset, std::size_t letters) {
  const auto total = chrono::duration_cast<chrono::minutes>(offset).count();
  if (total == 0) {
    out += 'Z';
    return;
  }
  const auto magnitude = total < 0 ? -total : total;
  out += total < 0 ? '-' : '+';
  appendNumber(out, static_cast<int>(magnitude / 60), 2);
  if (letters == 1) return;
  if (letters >= 3) out += ':';
  appendNumber(out, static_cast<int>(magnitude % 60), 2);
}

void appendName(std::string& out, std::string_view name, std::size_t letters) {
  out += letters >= 4 ? name : name.substr(0, 3);
}

}  // namespace

Instant Instant::now(Zone zone) {
  return fromSystemTime(currentTime(), zone);
}

Instant Instant::fromSystemTime(SystemTime time, Zone zone) {
  return Instant(chrono::floor<milliseconds>(time), zone);
}

Instant Instant::fromEpochMilliseconds(std::int64_t ms, Zone zone) {
  return Instant(TimePoint(milliseconds(ms)), zone);
}

Instant Instant::fromEpochSeconds(std::int64_t seconds, Zone zone) {
  return Instant(TimePoint(chrono::seconds(seconds)), zone);
}

Instant Instant::fromLocal(const LocalDateTime& local, Zone zone) {
  const chrono::year_month_day date = toYmd(local);
  if (!date.ok() || !isRealTime(local)) {
    throw std::runtime_error(
        fmt::format("No such date and time: {:04}-{:02}-{:02} {:02}:{:02}:{:02}.", local.year,
                    local.month, local.day, local.hour, local.minute, local.second));
  }
  const LocalTimePoint wallClock = chrono::local_days(date) + chrono::hours(local.hour) +
                                   chrono::minutes(local.minute) + chrono::seconds(local.second) +
                                   milliseconds(local.millisecond);
  return Instant(zone.resolve(wallClock), zone);
}

std::int64_t Instant::epochSeconds() const {
  return chrono::floor<chrono::seconds>(point_).time_since_epoch().count();
}

LocalDateTime Instant::local() const {
  const LocalTimePoint wallClock = zone_.localAt(point_);
  const chrono::local_days date = chrono::floor<chrono::days>(wallClock);
  const chrono::hh_mm_ss time(wallClock - date);
  LocalDateTime t;
  t.hour = static_cast<int>(time.hours().count());
  t.minute = static_cast<int>(time.minutes().count());
  t.second = static_cast<int>(time.seconds().count());
  t.millisecond = static_cast<int>(time.subseconds().count());
  return withDate(t, chrono::year_month_day(date));
}

int Instant::weekday() const {
  const chrono::local_days date = chrono::floor<chrono::days>(zone_.localAt(point_));
  return static_cast<int>(chrono::weekday(date).iso_encoding());
}

Instant Instant::startOfDay() const {
  const LocalDateTime t = local();
  return fromLocal({.year = t.year, .month = t.month, .day = t.day}, zone_);
}

Instant Instant::startOfMonth() const {
  const LocalDateTime t = local();
  return fromLocal({.year = t.year, .month = t.month, .day = 1}, zone_);
}

Instant Instant::withTimeOfDay(int hour, int minute, int second, int millisecond) const {
  LocalDateTime t = local();
  t.hour = hour;
  t.minute = minute;
  t.second = second;
  t.millisecond = millisecond;
  return fromLocal(t, zone_);
}

Instant Instant::plusDays(int days) const {
  const LocalDateTime t = local();
  const chrono::year_month_day date(chrono::local_days(toYmd(t)) + chrono::days(days));
  return fromLocal(withDate(t, date), zone_);
}

Instant Instant::plusMonths(int months) const {
  const LocalDateTime t = local();
  chrono::year_month_day date = toYmd(t) + chrono::months(months);
  if (!date.ok()) date = date.year() / date.month() / chrono::last;
  return fromLocal(withDate(t, date), zone_);
}

std::string Instant::format(std::string_view pattern) const {
  const LocalDateTime t = local();
  std::string out;
  std::size_t i = 0;
  while (i < pattern.size()) {
    const char letter = pattern[i];
    if (letter == '\'') {
      if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
        out += '\'';
        i += 2;
        continue;
      }
      // Quoted literal up to the closing quote; '' inside stands for a quote.
      for (++i; i < pattern.size(); ++i) {
        if (pattern[i] != '\'') {
          out += pattern[i];
        } else if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
          out += '\'';
          ++i;
        } else {
          ++i;
          break;
        }
      }
      continue;
    }
    if (!std::isalpha(static_cast<unsigned char>(letter))) {
      out += letter;
      ++i;
      continue;
    }
    std::size_t count = 1;
    while (i + count < pattern.size() && pattern[i + count] == letter) ++count;
    i += count;
    switch (letter) {
      case 'y':
        if (count == 2) {
          appendNumber(out, t.year % 100, 2);
        } else {
          appendNumber(out, t.year, count);
        }
        break;
      case 'M':
      case 'L':
        if (count <= 2) {
          appendNumber(out, t.month, count);
        } else {
          appendName(out, monthName(t.month), count);
        }
        break;
      case 'd':
        appendNumber(out, t.day, count);
        break;
      case 'H':
        appendNumber(out, t.hour, count);
        break;
      case 'm':
        appendNumber(out, t.minute, count);
        break;
      case 's':
        appendNumber(out, t.second, count);
        break;
      case 'S':
        out += fmt::format("{:03}", t.millisecond).substr(0, count);
        if (count > 3) out.append(count - 3, '0');
        break;
      case 'E':
      case 'c':
        if (letter == 'c' && count < 3) {
          throw std::invalid_argument(fmt::format("Unsupported date pattern \"{}\"", pattern));
        }
        appendName(out, weekdayName(weekday()), count);
        break;
      case 'X':
        appendOffset(out, zone_.offsetAt(point_), count);
        break;
      default:
        throw std::invalid_argument(fmt::format("Unsupported date pattern \"{}\"", pattern));
    }
  }
  return out;
}

std::int64_t minutesBetween(const Instant& from, const Instant& to) {
  return chrono::duration_cast<chrono::minutes>(to - from).count();
}

double daysBetween(const Instant& from, const Instant& to) {
  return chrono::duration<double, chrono::days::period>(to - from).count();
}

std::string_view weekdayName(int weekday) {
  if (weekday < 1 || weekday > 7) throw std::out_of_range("weekday must be 1 to 7");
  return kWeekdays[static_cast<std::size_t>(weekday - 1)];
}

std::string_view monthName(int month) {
  if (month < 1 || month > 12) throw std::out_of_range("month must be 1 to 12");
  return kMonths[static_cast<std::size_t>(month - 1)];
}

std::ostream& operator<<(std::ostream& out, const Instant& instant) {
  return out << instant.format("yyyy-MM-dd'T'HH:mm:ss.SSSXXX") << ' ' << instant.zone().name();
}

}  // namespace vetrolog::core
