#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace date {
class time_zone;
}

namespace vetrolog::core {

// A point in time at millisecond precision, always counted in UTC.
using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::milliseconds>;

// A wall-clock reading (date and time of day) that belongs to no zone yet.
using LocalTimePoint = std::chrono::local_time<std::chrono::milliseconds>;

// The zone an instant is shown in: UTC, a fixed offset from UTC, or a zone of
// the IANA time-zone database (system tzdata) with its daylight-saving rules.
// Copies are cheap; zones of the database live as long as the process.
class Zone {
 public:
  // UTC.
  Zone() = default;
  // By name: an IANA name ("Europe/Paris", "UTC"), "utc" in any case, or an
  // offset "+01:00" / "-0530" / "+01" / "Z". Throws std::runtime_error
  // `Unknown time zone "{name}".` for anything else. Implicit on purpose, as
  // with std::chrono::zoned_time: callers pass the `timezone` setting as is.
  Zone(std::string_view name);
  Zone(const char* name) : Zone(std::string_view(name)) {}
  Zone(const std::string& name) : Zone(std::string_view(name)) {}

  static Zone utc() { return Zone(); }
  static Zone fixed(std::chrono::minutes offset);
  // The zone of that name, or none when it is unknown.
  static std::optional<Zone> find(std::string_view name);

  // "UTC", "+01:00", or the IANA name as the database spells it.
  std::string name() const;

  // Offset from UTC in force at that point.
  std::chrono::seconds offsetAt(TimePoint point) const;

  // An offset and the points [begin, end) over which it holds.
  struct OffsetSpan {
    std::chrono::seconds offset{0};
    TimePoint begin = TimePoint::min();
    TimePoint end = TimePoint::max();

    bool holdsAt(TimePoint point) const { return point >= begin && point < end; }
  };
  // The offset in force at that point, with the span of its rule: reading
  // many times of one day, the zone needs asking only once.
  OffsetSpan offsetSpanAt(TimePoint point) const;

  // The point at which the wall clock of this zone reads `local`. A reading
  // skipped by a daylight-saving gap moves forward by the length of the gap
  // (02:30 becomes 03:30); a reading that occurs twice takes the earlier one.
  TimePoint resolve(LocalTimePoint local) const;
  LocalTimePoint localAt(TimePoint point) const;

  friend bool operator==(const Zone& a, const Zone& b) {
    return a.database_ == b.database_ && a.offset_ == b.offset_;
  }

 private:
  const date::time_zone* database_ = nullptr;  // null: the fixed offset below
  std::chrono::minutes offset_{0};
};

// True for a name of the zone database ("Europe/Paris", "UTC") and "utc" in
// any case; false for an empty or unknown name and for bare offsets.
bool isValidZone(std::string_view name);

// The system's zone name: the TZ variable, else the target of the
// /etc/localtime link, else /etc/timezone; the first one found decides, and
// it must be a name of the zone database. "Europe/Paris" in every other case.
std::string defaultTimeZone();

// The zone of the `timezone` setting, the one way every consumer reads it:
// the stored name (trimmed) when it names a zone; else, blank or unknown, the
// system's zone; else UTC. Never throws.
Zone settingZone(std::string_view stored);

// The stored name, trimmed, when it is filled in but names no zone: the day
// page says so, since settingZone shows another zone then.
std::optional<std::string> unknownSettingZone(std::string_view stored);

// Reads the zone database now instead of on first use, from any thread; a
// failure is left for that first use to report.
void loadZoneDatabase();

// Names of the zone database offered to the user (area/location names and
// "UTC"), sorted; empty when the database cannot be read.
std::vector<std::string> listZoneNames();

}  // namespace vetrolog::core
