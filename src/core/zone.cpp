#include "core/zone.h"

#include <date/tz.h>
#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include "core/text.h"

namespace vetrolog::core {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;

// The database is read once, on first use, whichever thread comes first.
const date::tzdb& zoneDatabase() {
  static std::once_flag once;
  static const date::tzdb* database = nullptr;
  std::call_once(once, [] { database = &date::get_tzdb(); });
  return *database;
}

// "localtime" is the system's own link, not a zone name of the database.
const date::time_zone* findDatabaseZone(std::string_view name) {
  if (name.empty() || name == "localtime") return nullptr;
  try {
    zoneDatabase();
    return date::locate_zone(name);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// "+01:00", "+0100", "+01", "-05:30", "Z".
std::optional<minutes> parseOffset(std::string_view text) {
  if (text == "Z" || text == "z") return minutes(0);
  static const re2::RE2 pattern(R"(([+-])([0-9]{2})(?::?([0-9]{2}))?)");
  std::string sign;
  int hours = 0;
  re2::StringPiece minuteText;
  if (!re2::RE2::FullMatch(text, pattern, &sign, &hours, &minuteText)) return std::nullopt;
  const int minuteValue = minuteText.empty() ? 0 : std::stoi(std::string(minuteText));
  if (hours > 23 || minuteValue > 59) return std::nullopt;
  const minutes offset(hours * 60 + minuteValue);
  return sign == "-" ? -offset : offset;
}

// "/usr/share/zoneinfo/Europe/Paris" and ".../zoneinfo/posix/Europe/Paris" -> "Europe/Paris".
std::string zoneNameFromPath(const std::string& path) {
  static constexpr std::string_view marker = "zoneinfo/";
  const auto at = path.find(marker);
  if (at == std::string::npos) return {};
  std::string name = path.substr(at + marker.size());
  for (const std::string_view variant : {"posix/", "right/"}) {
    if (name.starts_with(variant)) name.erase(0, variant.size());
  }
  return name;
}

// The zone name of a zone file: from its own path, else from where its links
// lead (TZ=:/etc/localtime names the system's link, outside zoneinfo/).
std::string zoneNameOfFile(const std::filesystem::path& file) {
  std::string name = zoneNameFromPath(file.string());
  if (!name.empty()) return name;
  std::error_code error;
  if (std::filesystem::is_symlink(file, error)) {
    name = zoneNameFromPath(std::filesystem::read_symlink(file, error).string());
    if (!name.empty()) return name;
  }
  return zoneNameFromPath(std::filesystem::canonical(file, error).string());
}

std::string systemZoneName() {
  if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
    std::string name = tz;
    if (name.front() == ':') name.erase(0, 1);
    return name.starts_with('/') ? zoneNameOfFile(name) : name;
  }
  std::error_code error;
  const std::filesystem::path localtime = "/etc/localtime";
  if (std::filesystem::is_symlink(localtime, error)) {
    if (std::string name = zoneNameOfFile(localtime); !name.empty()) return name;
  }
  std::ifstream file("/etc/timezone");
  std::string line;
  if (file && std::getline(file, line)) return trim(line);
  return {};
}

}  // namespace

Zone::Zone(std::string_view name) {
  const std::optional<Zone> zone = find(name);
  if (!zone) throw std::runtime_error(fmt::format("Unknown time zone \"{}\".", name));
  *this = *zone;
}

Zone Zone::fixed(minutes offset) {
  Zone zone;
  zone.offset_ = offset;
  return zone;
}

std::optional<Zone> Zone::find(std::string_view name) {
  if (toLowerCase(name) == "utc") return utc();
  if (const std::optional<minutes> offset = parseOffset(name)) return fixed(*offset);
  const date::time_zone* found = findDatabaseZone(name);
  if (found == nullptr) return std::nullopt;
  Zone zone;
  zone.database_ = found;
  return zone;
}

std::string Zone::name() const {
  if (database_ != nullptr) return database_->name();
  if (offset_ == minutes(0)) return "UTC";
  const auto magnitude = offset_ < minutes(0) ? -offset_.count() : offset_.count();
  return fmt::format("{}{:02}:{:02}", offset_ < minutes(0) ? '-' : '+', magnitude / 60,
                     magnitude % 60);
}

std::chrono::seconds Zone::offsetAt(TimePoint point) const {
  if (database_ == nullptr) return offset_;
  return database_->get_info(date::sys_time<milliseconds>(point.time_since_epoch())).offset;
}

namespace {
// A bound of a rule, within the points that TimePoint can hold.
TimePoint boundOf(date::sys_seconds bound) {
  using std::chrono::floor;
  if (bound <= floor<std::chrono::seconds>(TimePoint::min())) return TimePoint::min();
  if (bound >= floor<std::chrono::seconds>(TimePoint::max())) return TimePoint::max();
  return TimePoint(bound.time_since_epoch());
}
}  // namespace

Zone::OffsetSpan Zone::offsetSpanAt(TimePoint point) const {
  if (database_ == nullptr) return {.offset = offset_};
  const date::sys_info info =
      database_->get_info(date::sys_time<milliseconds>(point.time_since_epoch()));
  return {.offset = info.offset, .begin = boundOf(info.begin), .end = boundOf(info.end)};
}

LocalTimePoint Zone::localAt(TimePoint point) const {
  return LocalTimePoint(point.time_since_epoch() + offsetAt(point));
}

TimePoint Zone::resolve(LocalTimePoint local) const {
  const milliseconds sinceEpoch = local.time_since_epoch();
  if (database_ == nullptr) return TimePoint(sinceEpoch - offset_);
  const date::local_info info = database_->get_info(date::local_time<milliseconds>(sinceEpoch));
  // In a gap and in an overlap alike, `first` is the rule in force before the
  // transition: a skipped reading keeps the old offset (so it lands past the
  // gap by the gap's length) and a repeated reading takes its first occurrence.
  return TimePoint(sinceEpoch - info.first.offset);
}

bool isValidZone(std::string_view name) {
  return toLowerCase(name) == "utc" || findDatabaseZone(name) != nullptr;
}

std::string defaultTimeZone() {
  try {
    const std::string name = systemZoneName();
    if (findDatabaseZone(name) != nullptr) return name;
  } catch (const std::exception&) {
    // Any failure to ask the system falls back to the default below.
  }
  return "Europe/Paris";
}

Zone settingZone(std::string_view stored) {
  const std::string name = trim(stored);
  if (!name.empty()) {
    if (std::optional<Zone> zone = Zone::find(name)) return *zone;
  }
  try {
    if (std::optional<Zone> system = Zone::find(systemZoneName())) return *system;
  } catch (const std::exception&) {
    // Any failure to ask the system leaves UTC.
  }
  return Zone::utc();
}

std::optional<std::string> unknownSettingZone(std::string_view stored) {
  const std::string name = trim(stored);
  if (name.empty() || Zone::find(name)) return std::nullopt;
  return name;
}

void loadZoneDatabase() {
  try {
    zoneDatabase();
  } catch (const std::exception&) {
    // Reported where a zone is first needed.
  }
}

std::vector<std::string> listZoneNames() {
  std::vector<std::string> names;
  try {
    for (const date::time_zone& zone : zoneDatabase().zones) {
      const std::string& name = zone.name();
      if (name == "UTC" || name.find('/') != std::string::npos) names.push_back(name);
    }
  } catch (const std::exception&) {
    return {};
  }
  std::ranges::sort(names);
  return names;
}

}  // namespace vetrolog::core
