#include "core/service_time.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "core/text.h"

namespace vetrolog::core {
namespace {

using Groups = std::vector<std::string_view>;

// Capturing groups of a whole-text match; an unmatched optional group is empty.
std::optional<Groups> fullMatch(const re2::RE2& pattern, std::string_view text) {
  const auto count = static_cast<std::size_t>(pattern.NumberOfCapturingGroups());
  std::vector<re2::StringPiece> pieces(count);
  std::vector<re2::RE2::Arg> args;
  std::vector<const re2::RE2::Arg*> argPointers;
  args.reserve(count);
  for (re2::StringPiece& piece : pieces) argPointers.push_back(&args.emplace_back(&piece));
  if (!re2::RE2::FullMatchN(text, pattern, argPointers.data(), static_cast<int>(count))) {
    return std::nullopt;
  }
  return Groups(pieces.begin(), pieces.end());
}

int number(std::string_view digits, int fallback = 0) {
  int value = fallback;
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return value;
}

// Any number of fraction digits, cut to milliseconds.
int fractionMilliseconds(std::string_view digits) {
  std::string padded(digits.substr(0, 3));
  padded.resize(3, '0');
  return number(padded);
}

// The wall clock read in the offset when the text gives one, else in `zone`;
// none when the fields name no real date and time (2024-02-30, 25:00).
std::optional<Instant> readWallClock(const LocalDateTime& local, std::string_view offset,
                                     const Zone& zone) {
  const std::optional<Zone> readIn = offset.empty() ? zone : Zone::find(offset);
  if (!readIn) return std::nullopt;
  try {
    return Instant::fromLocal(local, *readIn);
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

// Groups year, month, day, hour, minute, second, fraction, offset; the time
// groups may be empty.
std::optional<Instant> readNumericGroups(const Groups& g, const Zone& zone) {
  const LocalDateTime local{.year = number(g[0]),
                            .month = number(g[1]),
                            .day = number(g[2]),
                            .hour = number(g[3]),
                            .minute = number(g[4]),
                            .second = number(g[5]),
                            .millisecond = fractionMilliseconds(g[6])};
  return readWallClock(local, g[7], zone);
}

std::optional<Instant> readIso(std::string_view text, const Zone& zone) {
  static const re2::RE2 extended(R"(([0-9]{4})-([0-9]{2})-([0-9]{2}))"
                                 R"((?:[Tt]([0-9]{2}):([0-9]{2})(?::([0-9]{2})(?:[.,]([0-9]+))?)?)"
                                 R"(([Zz]|[+-][0-9]{2}(?::?[0-9]{2})?)?)?)");
  static const re2::RE2 basic(R"(([0-9]{4})([0-9]{2})([0-9]{2}))"
                              R"([Tt]([0-9]{2})([0-9]{2})(?:([0-9]{2})(?:[.,]([0-9]+))?)?)"
                              R"(([Zz]|[+-][0-9]{2}(?::?[0-9]{2})?)?)");
  std::optional<Groups> g = fullMatch(extended, text);
  if (!g) g = fullMatch(basic, text);
  if (!g) return std::nullopt;
  return readNumericGroups(*g, zone);
}

std::optional<Instant> readSql(std::string_view text, const Zone& zone) {
  static const re2::RE2 sql(
      R"(([0-9]{4})-([0-9]{2})-([0-9]{2}) ([0-9]{2}):([0-9]{2})(?::([0-9]{2})(?:\.([0-9]+))?)?)"
      R"((?: ?([Zz]|[+-][0-9]{2}(?::?[0-9]{2})?))?)");
  const std::optional<Groups> g = fullMatch(sql, text);
  if (!g) return std::nullopt;
  return readNumericGroups(*g, zone);
}

// "Mar", "march", "Sept" -> 3 / 9; 0 when it is no English month.
int monthNumber(std::string_view word) {
  const std::string lowered = toLowerCase(word);
  if (lowered == "sept") return 9;
  for (int month = 1; month <= 12; ++month) {
    const std::string name = toLowerCase(monthName(month));
    if (lowered == name || lowered == name.substr(0, 3)) return month;
  }
  return 0;
}

// A zone designator of the lenient forms as an offset text Zone::find reads;
// empty when the form gives none, nothing when it is not one we know.
std::optional<std::string> offsetOfDesignator(std::string_view designator) {
  struct Named {
    std::string_view name;
    std::string_view offset;
  };
  static constexpr std::array<Named, 12> kNamed = {{{"GMT", "Z"},
                                                    {"UT", "Z"},
                                                    {"UTC", "Z"},
                                                    {"Z", "Z"},
                                                    {"EST", "-05"},
                                                    {"EDT", "-04"},
                                                    {"CST", "-06"},
                                                    {"CDT", "-05"},
                                                    {"MST", "-07"},
                                                    {"MDT", "-06"},
                                                    {"PST", "-08"},
                                                    {"PDT", "-07"}}};
  if (designator.empty()) return std::string();
  std::string upper = toUpperCase(designator);
  for (const Named& named : kNamed) {
    if (upper == named.name) return std::string(named.offset);
  }
  // "GMT+0100", "UTC-05:00"
  if (upper.starts_with("GMT") || upper.starts_with("UTC")) upper.erase(0, 3);
  if (!upper.starts_with('+') && !upper.starts_with('-')) return std::nullopt;
  return upper;
}

// The fields of a lenient form; `month` is 0 when its name was no month.
struct LenientParts {
  std::string_view year;
  int month = 0;
  std::string_view day, hour, minute, second, zone;
};

std::optional<Instant> readLenientParts(const LenientParts& p, const Zone& zone) {
  const std::optional<std::string> offset = offsetOfDesignator(p.zone);
  if (p.month == 0 || !offset) return std::nullopt;
  int year = number(p.year);
  if (p.year.size() == 2) year += year < 50 ? 2000 : 1900;  // as RFC 2822 reads old two-digit years
  const LocalDateTime local{.year = year,
                            .month = p.month,
                            .day = number(p.day),
                            .hour = number(p.hour),
                            .minute = number(p.minute),
                            .second = number(p.second)};
  const std::optional<Instant> read = readWallClock(local, *offset, zone);
  if (!read) return std::nullopt;
  return read->toZone(zone);
}

std::optional<Instant> readLenient(std::string_view text, const Zone& zone) {
  // Shared pieces: an optional weekday, a time, a zone designator, a comment.
  constexpr std::string_view weekday = R"((?:(?:mon|tue|wed|thu|fri|sat|sun)[a-z]*\.?,?\s*)?)";
  constexpr std::string_view time = R"(([0-9]{1,2}):([0-9]{2})(?::([0-9]{2}))?)";
  constexpr std::string_view designator =
      R"((?:\s*((?:gmt|utc)?[+-][0-9]{2}(?::?[0-9]{2})?|[a-z]{1,3}))?(?:\s*\([^)]*\))?)";
  static const re2::RE2 dayFirst(fmt::format(
      R"((?i){}([0-9]{{1,2}})[\s-]+([a-z]+)\.?[\s-]+([0-9]{{4}}|[0-9]{{2}})(?:\s+{}{})?)", weekday,
      time, designator));
  static const re2::RE2 asctime(fmt::format(
      R"((?i){}([a-z]+)\.?\s+([0-9]{{1,2}})\s+{}\s+([0-9]{{4}}){})", weekday, time, designator));
  static const re2::RE2 monthFirst(
      fmt::format(R"((?i){}([a-z]+)\.?\s+([0-9]{{1,2}}),?\s+([0-9]{{4}})(?:,?\s+{}{})?)", weekday,
                  time, designator));
  static const re2::RE2 slashes(R"(([0-9]{4})/([0-9]{1,2})/([0-9]{1,2}))"
                                R"((?:[\sT]+([0-9]{1,2}):([0-9]{2})(?::([0-9]{2}))?)?)");
  if (const auto g = fullMatch(dayFirst, text)) {
    const Groups& f = *g;
    return readLenientParts({f[2], monthNumber(f[1]), f[0], f[3], f[4], f[5], f[6]}, zone);
  }
  if (const auto g = fullMatch(asctime, text)) {
    const Groups& f = *g;
    return readLenientParts({f[5], monthNumber(f[0]), f[1], f[2], f[3], f[4], f[6]}, zone);
  }
  if (const auto g = fullMatch(monthFirst, text)) {
    const Groups& f = *g;
    return readLenientParts({f[2], monthNumber(f[0]), f[1], f[3], f[4], f[5], f[6]}, zone);
  }
  if (const auto g = fullMatch(slashes, text)) {
    const Groups& f = *g;
    return readLenientParts({f[0], number(f[1]), f[2], f[3], f[4], f[5], {}}, zone);
  }
  return std::nullopt;
}

[[noreturn]] void unreadable(std::string_view text) {
  throw UnreadableDate(text);
}

// The stored form exactly, "2025-10-03 09:10:00", read without the general
// pattern: the day page and the store read and write thousands of them.
std::optional<LocalDateTime> storedFields(std::string_view text) {
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
      text[16] != ':') {
    return std::nullopt;
  }
  // Each byte's value as a digit: above 9 for any other byte.
  std::array<unsigned, 19> d{};
  for (std::size_t i = 0; i < d.size(); ++i) {
    d[i] = static_cast<unsigned>(static_cast<unsigned char>(text[i])) - unsigned{'0'};
  }
  for (const std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}) {
    if (d[i] > 9) return std::nullopt;
  }
  const auto two = [&d](std::size_t at) { return static_cast<int>(d[at] * 10 + d[at + 1]); };
  return LocalDateTime{.year = two(0) * 100 + two(2),
                       .month = two(5),
                       .day = two(8),
                       .hour = two(11),
                       .minute = two(14),
                       .second = two(17)};
}

}  // namespace

UnreadableDate::UnreadableDate(std::string_view text)
    : std::runtime_error(fmt::format("Unreadable date \"{}\".", text)) {}

std::string toStoredTime(const Instant& instant) {
  const LocalDateTime t = instant.toUtc().local();
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour,
                     t.minute, t.second);
}

std::optional<std::string> toStoredTimeOrNull(const std::optional<Instant>& instant) {
  if (!instant) return std::nullopt;
  return toStoredTime(*instant);
}

namespace {

// Days from 1970-01-01 to the date of the proleptic Gregorian calendar.
constexpr std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}
static_assert(daysFromCivil(1970, 1, 1) == 0);
static_assert(daysFromCivil(2000, 3, 1) == 11017);
static_assert(daysFromCivil(1969, 12, 31) == -1);

// The stored form of a real UTC time, read at its fixed places: UTC has no
// gaps, so the zone is not asked. None for anything else. The day page reads
// thousands of them on every render.
std::optional<Instant> storedUtc(std::string_view text) {
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
      text[16] != ':') {
    return std::nullopt;
  }
  bool digits = true;
  const auto two = [&](std::size_t at) {
    const unsigned high = static_cast<unsigned char>(text[at]) - unsigned{'0'};
    const unsigned low = static_cast<unsigned char>(text[at + 1]) - unsigned{'0'};
    digits = digits && high <= 9 && low <= 9;
    return high * 10 + low;
  };
  const unsigned year = two(0) * 100 + two(2);
  const unsigned month = two(5);
  const unsigned day = two(8);
  const unsigned hour = two(11);
  const unsigned minute = two(14);
  const unsigned second = two(17);
  if (!digits || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  constexpr std::array<unsigned, 12> kMonthDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (day > kMonthDays[month - 1] + (month == 2 && leap ? 1 : 0)) return std::nullopt;
  const std::int64_t seconds =
      daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return Instant(TimePoint(std::chrono::seconds(seconds)));
}

}  // namespace

Instant fromStoredTime(std::string_view text) {
  if (const std::optional<Instant> utc = storedUtc(text)) return *utc;
  if (const std::optional<LocalDateTime> fields = storedFields(text)) {
    if (auto read = readWallClock(*fields, {}, Zone::utc())) return *read;
  }
  const std::optional<Instant> read = readSql(text, Zone::utc());
  if (!read) unreadable(text);
  return read->toUtc();
}

std::optional<Instant> fromStoredTimeOrNull(std::optional<std::string_view> text) {
  if (!text || text->empty()) return std::nullopt;
  return fromStoredTime(*text);
}

Instant parseServiceTime(std::string_view text, Zone zone) {
  const std::string bare = trim(text);
  if (auto read = readIso(bare, zone)) return *read;
  if (auto read = readSql(bare, zone)) return *read;
  if (auto read = readLenient(bare, zone)) return *read;
  unreadable(text);
}

}  // namespace vetrolog::core
