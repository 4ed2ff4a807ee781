/*
 * Checks how instants are read from text, written back, moved along the calendar and grouped into
 * activity days that may start later than midnight. Most cases build an instant from Paris wall
 * time and compare it as UTC or local text, because instants compare equal whatever zone they
 * carry. The dates cluster around 31 March and 27 October 2024, when Paris days last 23 and 25
 * hours. The clock and the TZ variable are shared by the whole process, so small guard objects set
 * them and undo the change at the end of their scope. The last test measures real waiting time.
 */
#include "core/time.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/failure.h"
#include "support/temp_dir.h"

namespace vetrolog::core {
namespace {

using std::chrono::hours;
using std::chrono::minutes;

// One hour ahead of UTC in winter and two in summer, so a wrong or forgotten offset shows in the
// expected texts.
const Zone kParis("Europe/Paris");

// Reads the fields as Paris wall time. A date that does not exist throws instead of rolling over,
// so a typo in a test cannot pass unnoticed.
Instant paris(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
              int millisecond = 0) {
  return Instant::fromLocal({year, month, day, hour, minute, second, millisecond}, kParis);
}

// Milliseconds are included so that a lost or rounded fraction shows.
std::string utcText(const Instant& instant) {
  return instant.toUtc().format("yyyy-MM-dd HH:mm:ss.SSS");
}

// The offset is part of the text because 02:30 happens twice on the autumn night and only the
// offset tells the two apart.
std::string localText(const Instant& instant) {
  return instant.format("yyyy-MM-dd HH:mm XXX");
}

// Fixes "now" for one test and gives the system clock back afterwards.
class FixedNow {
 public:
  explicit FixedNow(const Instant& now) {
    // The point is copied into the function, so the clock does not depend on the lifetime of the
    // argument.
    setClock([point = now.toSystemTime()] { return point; });
  }
  ~FixedNow() { setClock({}); }
  // A copy would give the system clock back when it is destroyed, while the first object still
  // counts on the fixed one.
  FixedNow(const FixedNow&) = delete;
  FixedNow& operator=(const FixedNow&) = delete;
};

// Sets TZ for one test and puts the previous value back afterwards.
class ScopedTz {
 public:
  explicit ScopedTz(const char* value) {
    // The old value is copied into a string before setenv, since the pointer from getenv may no
    // longer be valid after the variable changes.
    if (const char* old = std::getenv("TZ")) previous_ = old;
    setenv("TZ", value, 1);
  }
  ~ScopedTz() {
    if (previous_) {
      setenv("TZ", previous_->c_str(), 1);
    } else {
      // A variable that was not set is removed again; an empty TZ would be a different state from
      // none.
      unsetenv("TZ");
    }
  }
  ScopedTz(const ScopedTz&) = delete;
  ScopedTz& operator=(const ScopedTz&) = delete;

 private:
  // Empty when TZ was not set before, which the destructor needs to tell apart from an empty
  // value.
  std::optional<std::string> previous_;
};

TEST(StoredTime, IsUtcWithoutMillisecondsAndReadsBack) {
  // 07:08:09.999 at +01:00 is 06:08:09.999 in UTC. The stored text ends in :09, so milliseconds
  // are cut and not rounded up.
  const Instant instant = Instant::fromLocal({2024, 3, 5, 7, 8, 9, 999}, Zone::fixed(hours(1)));
  EXPECT_EQ(toStoredTime(instant), "2024-03-05 06:08:09");
  EXPECT_EQ(toStoredTimeOrNull(instant), "2024-03-05 06:08:09");
  EXPECT_EQ(toStoredTimeOrNull(std::nullopt), std::nullopt);

  const Instant read = fromStoredTime("2024-03-05 06:08:09");
  // Reading back gives the instant without its 999 ms: a round trip through the stored form is
  // exact to the second only.
  EXPECT_EQ(read, instant - std::chrono::milliseconds(999));
  EXPECT_EQ(read.zone(), Zone::utc());
  EXPECT_EQ(fromStoredTimeOrNull(std::string("2024-03-05 06:08:09")), read);
  // Empty text and null both mean that there is no time; text that is present but unreadable is an
  // error instead.
  EXPECT_EQ(fromStoredTimeOrNull(""), std::nullopt);
  EXPECT_EQ(fromStoredTimeOrNull(std::nullopt), std::nullopt);
  EXPECT_EQ(test::failureOf([] { fromStoredTime("2024-03-05T06:08"); }),
            "Unreadable date \"2024-03-05T06:08\".");
  // The exact stored shape of a day that does not exist is refused like any other.
  EXPECT_EQ(test::failureOf([] { fromStoredTime("2024-02-30 06:08:09"); }),
            "Unreadable date \"2024-02-30 06:08:09\".");
  // Seconds may be left out after a space and count as zero, while the same short form with a T
  // was refused above.
  EXPECT_EQ(fromStoredTime("2024-03-05 06:08"), read - std::chrono::seconds(9));
  // Text order is time order, also across a year with fewer digits.
  EXPECT_LT(toStoredTime(Instant::fromLocal({999, 12, 31, 23}, Zone::utc())),
            toStoredTime(Instant::fromLocal({1000, 1, 1}, Zone::utc())));
}

TEST(StoredTime, ReadsEveryDayOfTwoCenturiesAsTheCalendarHasIt) {
  // 1900 and 2100 have no 29 February, 2000 has.
  for (Instant day = Instant::fromLocal({1899, 12, 20}, Zone::utc());
       day < Instant::fromLocal({2101, 1, 10}, Zone::utc()); day = day.plusDays(1)) {
    // The day is advanced by calendar steps and taken apart again, so the expected fields do not
    // come from the reader under test.
    const LocalDateTime date = day.local();
    // Gives a time of day that changes with the date: 31 December yields 31 * 7 + 12 * 3 = 253
    // seconds, which is written 00:04:13.
    const int second = (date.day * 7 + date.month * 3) % 86400;
    const LocalDateTime at{date.year,     date.month,       date.day,
                           second / 3600, second / 60 % 60, second % 60};
    // Every field is padded to its full width, as the stored form has it.
    const std::string stored = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", at.year, at.month,
                                           at.day, at.hour, at.minute, at.second);
    // Stops at the first wrong day, since one mistake in the calendar could otherwise print tens
    // of thousands of failures.
    ASSERT_EQ(fromStoredTime(stored), Instant::fromLocal(at, Zone::utc())) << stored;
  }
  // Each text has the 19 characters of the stored form but one thing wrong: a day or month that
  // does not exist, an hour of 24, a 60, a letter among the digits or a T for the space.
  for (const char* unreal : {"1900-02-29 00:00:00", "2023-02-29 12:00:00", "2100-02-29 00:00:00",
                             "2024-04-31 00:00:00", "2024-13-01 00:00:00", "2024-00-10 00:00:00",
                             "2024-01-00 00:00:00", "2024-01-01 24:00:00", "2024-01-01 10:60:00",
                             "2024-01-01 10:00:60", "2024-0a-01 10:00:00", "2024-01-01T10:00:00"}) {
    EXPECT_THROW(fromStoredTime(unreal), UnreadableDate) << unreal;
  }
  EXPECT_EQ(fromStoredTime("2000-02-29 23:59:59"),
            Instant::fromLocal({2000, 2, 29, 23, 59, 59}, Zone::utc()));
}

// One text to read, the zone to assume when the text names none, and the two things expected of
// the result.
struct ServiceTimeCase {
  std::string text;
  std::string zone;
  std::string utc;         // the instant in UTC, with milliseconds
  std::string resultZone;  // the zone the result carries
};

// GoogleTest finds this function through the namespace of the type and uses it to show a failing
// case as readable text.
void PrintTo(const ServiceTimeCase& c, std::ostream* out) {
  *out << '"' << c.text << "\" in " << c.zone;
}

class ParseServiceTime : public testing::TestWithParam<ServiceTimeCase> {};

TEST_P(ParseServiceTime, ReadsTheInstantAndItsZone) {
  const ServiceTimeCase& c = GetParam();
  const Instant read = parseServiceTime(c.text, c.zone);
  // The instant and the zone are checked apart, because comparing two instants would not notice a
  // wrong zone.
  EXPECT_EQ(utcText(read), c.utc);
  EXPECT_EQ(read.zone().name(), c.resultZone);
}

// An offset in an ISO or SQL text wins over the zone given and becomes the zone of the result:
// 07:08:09-05:30 is 12:38:09 in UTC. Without one the zone given applies, so "2024-03-05" in Paris
// is 23:00 UTC the evening before. In the lenient forms an offset still fixes the instant, but the
// result is moved to the zone given. Fractions beyond milliseconds are cut, as .1234567 becomes
// .123.
INSTANTIATE_TEST_SUITE_P(
    Forms, ParseServiceTime,
    testing::Values(
        // ISO 8601: the offset fixes the instant and stays the zone.
        ServiceTimeCase{"2024-03-05T07:08:09.999+01:00", "utc", "2024-03-05 06:08:09.999",
                        "+01:00"},
        ServiceTimeCase{"2024-03-05T07:08:09.999+0100", "utc", "2024-03-05 06:08:09.999", "+01:00"},
        ServiceTimeCase{"2024-03-05T07:08:09+01", "Europe/Paris", "2024-03-05 06:08:09.000",
                        "+01:00"},
        ServiceTimeCase{"2024-03-05T07:08:09-05:30", "utc", "2024-03-05 12:38:09.000", "-05:30"},
        ServiceTimeCase{"2024-03-05T07:08:09.1234567Z", "Europe/Paris", "2024-03-05 07:08:09.123",
                        "UTC"},
        ServiceTimeCase{"2024-03-05t07:08:09,5z", "utc", "2024-03-05 07:08:09.500", "UTC"},
        ServiceTimeCase{"20240305T070809Z", "utc", "2024-03-05 07:08:09.000", "UTC"},
        // ISO without an offset: read in the zone given.
        ServiceTimeCase{"2024-03-05T07:08:09.0000000", "utc", "2024-03-05 07:08:09.000", "UTC"},
        ServiceTimeCase{"2024-03-05T07:08:09", "Europe/Paris", "2024-03-05 06:08:09.000",
                        "Europe/Paris"},
        ServiceTimeCase{"2024-07-05T07:08", "Europe/Paris", "2024-07-05 05:08:00.000",
                        "Europe/Paris"},
        ServiceTimeCase{"2024-03-05", "Europe/Paris", "2024-03-04 23:00:00.000", "Europe/Paris"},
        // SQL style.
        ServiceTimeCase{"2024-03-05 07:08:09", "utc", "2024-03-05 07:08:09.000", "UTC"},
        ServiceTimeCase{"2024-03-05 07:08:09", "Europe/Paris", "2024-03-05 06:08:09.000",
                        "Europe/Paris"},
        ServiceTimeCase{"2024-03-05 07:08:09.5 +02:00", "utc", "2024-03-05 05:08:09.500", "+02:00"},
        ServiceTimeCase{"2024-03-05 07:08:09+0200", "utc", "2024-03-05 05:08:09.000", "+02:00"},
        // Lenient forms: the result is in the zone given.
        ServiceTimeCase{"Tue, 05 Mar 2024 07:08:09 +0100", "utc", "2024-03-05 06:08:09.000", "UTC"},
        ServiceTimeCase{"Tue, 05 Mar 2024 07:08:09 +0100", "Europe/Paris",
                        "2024-03-05 06:08:09.000", "Europe/Paris"},
        ServiceTimeCase{"Tue, 05 Mar 2024 07:08:09 GMT", "utc", "2024-03-05 07:08:09.000", "UTC"},
        ServiceTimeCase{"tue, 5 MAR 2024 07:08:09 +0100 (CET)", "utc", "2024-03-05 06:08:09.000",
                        "UTC"},
        ServiceTimeCase{"5 Mar 24 07:08 EST", "utc", "2024-03-05 12:08:00.000", "UTC"},
        ServiceTimeCase{"Tue, 05 Mar 2024 07:08:09", "Europe/Paris", "2024-03-05 06:08:09.000",
                        "Europe/Paris"},
        ServiceTimeCase{"Tuesday, 05-Mar-24 07:08:09 GMT", "utc", "2024-03-05 07:08:09.000", "UTC"},
        ServiceTimeCase{"Tue Mar  5 07:08:09 2024", "utc", "2024-03-05 07:08:09.000", "UTC"},
        ServiceTimeCase{"Tue Mar 05 2024 07:08:09 GMT+0100 (Central European Standard Time)", "utc",
                        "2024-03-05 06:08:09.000", "UTC"},
        ServiceTimeCase{"March 5, 2024", "Europe/Paris", "2024-03-04 23:00:00.000", "Europe/Paris"},
        ServiceTimeCase{"2024/3/5 07:08", "utc", "2024-03-05 07:08:00.000", "UTC"},
        ServiceTimeCase{"  2024-03-05T07:08:09Z\n", "utc", "2024-03-05 07:08:09.000", "UTC"}));

TEST(ParseServiceTime, RefusesWhatItCannotReadWithTheTextAsGiven) {
  // The near misses matter most: "2024-3-5" is refused though "2024/3/5 07:08" is read, and a bare
  // count of seconds is not taken for a time.
  for (const std::string text :
       {"", "nope", "2024-02-30T10:00:00Z", "2024-03-05T24:00:00Z", "2024-03-05T07:08:09+25:00",
        "2024-03-05T07:08:09 trailing", "Tue, 05 Foo 2024 07:08:09 GMT",
        "Tue, 05 Mar 2024 07:08:09 XYZ", "2024-3-5", " 1709622489 "}) {
    // The message quotes the text untouched, including the spaces around the number.
    EXPECT_EQ(test::failureOf([&] { parseServiceTime(text); }), "Unreadable date \"" + text + "\".")
        << text;
  }
}

TEST(Zones, KnowsValidNamesAndTheDefault) {
  EXPECT_TRUE(isValidZone("Europe/Paris"));
  EXPECT_TRUE(isValidZone("UTC"));
  EXPECT_TRUE(isValidZone("utc"));
  EXPECT_TRUE(isValidZone("America/Argentina/Buenos_Aires"));
  EXPECT_FALSE(isValidZone(""));
  EXPECT_FALSE(isValidZone("Europe/Atlantis"));
  EXPECT_FALSE(isValidZone("localtime"));
  // An offset is not a zone name, so it is refused here, yet the constructor accepts it on the
  // next line and makes a fixed zone of it.
  EXPECT_FALSE(isValidZone("+01:00"));
  EXPECT_EQ(Zone("+01:00"), Zone::fixed(hours(1)));
  EXPECT_EQ(test::failureOf([] { Zone("Europe/Atlantis"); }),
            "Unknown time zone \"Europe/Atlantis\".");

  const std::vector<std::string> names = listZoneNames();
  EXPECT_THAT(names, testing::Contains("Europe/Paris"));
  EXPECT_THAT(names, testing::Contains("UTC"));
  // Callers get the names in ascending order and need not sort them again.
  EXPECT_TRUE(std::ranges::is_sorted(names));
}

// Each block changes TZ and asks again, so the default has to be worked out anew and not
// remembered from the first call.
TEST(Zones, DefaultZoneFollowsTzWhenValid) {
  {
    const ScopedTz tz("America/New_York");
    EXPECT_EQ(defaultTimeZone(), "America/New_York");
  }
  {
    // The leading colon that POSIX allows in TZ is not part of the name.
    const ScopedTz tz(":Asia/Tokyo");
    EXPECT_EQ(defaultTimeZone(), "Asia/Tokyo");
  }
  {
    // For a path, the name is what follows the zoneinfo directory, without the "posix/" part.
    const ScopedTz tz("/usr/share/zoneinfo/posix/Europe/Berlin");
    EXPECT_EQ(defaultTimeZone(), "Europe/Berlin");
  }
  // A POSIX rule such as CET-1CEST and a plain offset are usable TZ values elsewhere, but they
  // name no zone and so lead to the fallback.
  for (const char* invalid : {"Nowhere/Special", "CET-1CEST", "+01:00"}) {
    const ScopedTz tz(invalid);
    EXPECT_EQ(defaultTimeZone(), "Europe/Paris") << invalid;
  }
  // A link outside zoneinfo/, as with the common TZ=:/etc/localtime.
  test::TempDir dir;
  std::filesystem::create_symlink("/usr/share/zoneinfo/America/Toronto", dir.path() / "localtime");
  // A link to a link: the zone name appears only in the final target, so both steps have to be
  // followed.
  std::filesystem::create_symlink(dir.path() / "localtime", dir.path() / "again");
  for (const char* link : {"localtime", "again"}) {
    const std::string value = ":" + (dir.path() / link).string();
    const ScopedTz tz(value.c_str());
    EXPECT_EQ(defaultTimeZone(), "America/Toronto") << link;
  }
}

TEST(Zones, TheSettingFallsBackToTheSystemsZoneThenUtc) {
  const ScopedTz tz("Asia/Tokyo");
  // The name expected in the last field is what the setting held, trimmed, when it names no zone
  // that is known.
  struct Case {
    std::string stored;
    std::string zone;
    std::optional<std::string> unknown;
  };
  const std::vector<Case> cases{
      {"Europe/Paris", "Europe/Paris", std::nullopt},
      {" America/New_York ", "America/New_York", std::nullopt},
      {"UTC", "UTC", std::nullopt},
      {"", "Asia/Tokyo", std::nullopt},
      {"Europe/Atlantis", "Asia/Tokyo", "Europe/Atlantis"},
      {" Mars/Olympus ", "Asia/Tokyo", "Mars/Olympus"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(settingZone(c.stored).name(), c.zone) << c.stored;
    // Asked separately from the zone, so that a caller can use the fallback and still tell the
    // user which name was not understood.
    EXPECT_EQ(unknownSettingZone(c.stored), c.unknown) << c.stored;
  }
  // Laid over the first guard. Guards are destroyed in reverse order, so Asia/Tokyo returns first
  // and then the value from before the test.
  const ScopedTz unknownSystem("Nowhere/Special");
  // With neither a usable setting nor a usable system zone the answer is UTC, although
  // defaultTimeZone() gives Europe/Paris for the same TZ.
  EXPECT_EQ(settingZone("Europe/Atlantis"), Zone::utc());
}

TEST(Zones, FirstUseFromSeveralThreadsAtOnce) {
  // Sized before the threads start, so each one writes to its own element and the vector never
  // moves.
  std::vector<std::string> seen(8);
  {
    // The destructors of these threads join them at the end of the inner block, so all results are
    // written before they are read below.
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      threads.emplace_back([&seen, i] {
        const Zone zone(i % 2 == 0 ? "Europe/Paris" : "America/New_York");
        // Noon in July is 10:00 UTC in Paris (+02:00) and 16:00 UTC in New York (-04:00), so a
        // mixed-up zone gives a visibly wrong hour.
        seen[i] = Instant::fromLocal({2024, 7, 1, 12}, zone).toUtc().format("HH:mm");
      });
    }
  }
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], i % 2 == 0 ? "10:00" : "16:00");
}

TEST(Instant, ComparesByPointWhateverTheZone) {
  const Instant utc = Instant::fromLocal({2024, 6, 11, 8}, Zone::utc());
  EXPECT_EQ(utc.toZone(kParis), utc);
  EXPECT_EQ(utc.toZone(kParis).hour(), 10);
  // 09:59 in Paris is 07:59 UTC and thus earlier than 08:00 UTC, although its clock shows the
  // larger number.
  EXPECT_LT(paris(2024, 6, 11, 9, 59), utc);
  // On a tie the first argument is returned, which only the zone can show.
  EXPECT_EQ(earlierOf(utc, utc.toZone(kParis)).zone(), Zone::utc());
  EXPECT_EQ(earlierOf(utc, paris(2024, 6, 11, 9)), paris(2024, 6, 11, 9));
  EXPECT_EQ(Instant::fromEpochSeconds(1709622489), fromStoredTime("2024-03-05 07:08:09"));
  EXPECT_EQ(Instant::fromEpochMilliseconds(1709622489999).epochSeconds(), 1709622489);
  // Whole minutes only: the 59 seconds left over do not round 90 up to 91.
  EXPECT_EQ(minutesBetween(utc, utc + minutes(90) + std::chrono::seconds(59)), 90);
  // The day of the spring change counts as 23/24 of a day, because the measure is elapsed time and
  // not calendar dates.
  EXPECT_DOUBLE_EQ(daysBetween(paris(2024, 3, 31), paris(2024, 4, 1)), 23.0 / 24.0);
  // 1500 microseconds become one millisecond; the finer part is dropped.
  EXPECT_EQ(Instant::fromSystemTime(utc.toSystemTime() + std::chrono::microseconds(1500)),
            utc + std::chrono::milliseconds(1));
}

TEST(Instant, CalendarStepsKeepTheLocalTimeOfDay) {
  // A day across the spring change lasts 23 hours but keeps 12:00.
  const Instant noon = paris(2024, 3, 30, 12);
  EXPECT_EQ(localText(noon.plusDays(1)), "2024-03-31 12:00 +02:00");
  EXPECT_EQ(noon.plusDays(1) - noon, hours(23));
  // Stepping back returns to 12:00 with the winter offset, so a step and its reverse cancel out
  // here even across the change.
  EXPECT_EQ(localText(noon.plusDays(1).minusDays(1)), "2024-03-30 12:00 +01:00");
  // Into the gap: forward by its length. Twice: the first occurrence.
  EXPECT_EQ(localText(paris(2024, 3, 30, 2, 30).plusDays(1)), "2024-03-31 03:30 +02:00");
  EXPECT_EQ(localText(paris(2024, 10, 26, 2, 30).plusDays(1)), "2024-10-27 02:30 +02:00");
  // Months: the last day when the month is shorter.
  EXPECT_EQ(localText(paris(2024, 1, 31, 9).plusMonths(1)), "2024-02-29 09:00 +01:00");
  // Thirteen months before 31 March 2024 is February 2023, which has 28 days, so the day is
  // brought down to the 28th.
  EXPECT_EQ(localText(paris(2024, 3, 31, 9).minusMonths(13)), "2023-02-28 09:00 +01:00");
  // The start of the month has the offset valid on that day, +02:00, and not the +01:00 of the
  // afternoon it was computed from.
  EXPECT_EQ(localText(paris(2024, 10, 27, 17, 45).startOfMonth()), "2024-10-01 00:00 +02:00");
  EXPECT_EQ(localText(paris(2024, 10, 27, 17, 45).startOfDay()), "2024-10-27 00:00 +02:00");
  // 06:05 comes after the clocks went back that morning, hence +01:00, while midnight of the same
  // date above still has +02:00.
  EXPECT_EQ(localText(paris(2024, 10, 27, 17, 45).withTimeOfDay(6, 5)), "2024-10-27 06:05 +01:00");
  // Where midnight itself is skipped, the day starts when the clocks resume.
  const Instant santiago = Instant::fromLocal({2024, 9, 8, 12}, Zone("America/Santiago"));
  // On this date the clocks in Santiago go from 00:00 straight to 01:00.
  EXPECT_EQ(localText(santiago.startOfDay()), "2024-09-08 01:00 -03:00");
  EXPECT_EQ(localText(santiago.minusDays(1).startOfDay()), "2024-09-07 00:00 -04:00");
  // Weekdays in the instant's own zone: Monday 1 .. Sunday 7.
  EXPECT_EQ(paris(2024, 6, 10, 0, 30).weekday(), 1);
  // 00:30 on Monday in Paris is 22:30 on Sunday in UTC, so the same instant has two weekdays.
  EXPECT_EQ(paris(2024, 6, 10, 0, 30).toUtc().weekday(), 7);
  EXPECT_EQ(test::failureOf([] { paris(2023, 2, 29); }),
            "No such date and time: 2023-02-29 00:00:00.");
}

TEST(Instant, FormatsThePatternsCallersUse) {
  // The 45 milliseconds have to be written as .045, which a format without padding would get
  // wrong.
  const Instant t = paris(2024, 3, 5, 7, 8, 9, 45);
  // Text in single quotes is copied as it stands and two quotes make one. A quoted 'Z' is
  // therefore just a letter: the Paris time 07:08:09 gets it without being converted.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"yyyy-MM-dd HH:mm:ss", "2024-03-05 07:08:09"},
      {"yyyy-MM-dd", "2024-03-05"},
      {"HH:mm", "07:08"},
      {"HH:mm:ss", "07:08:09"},
      {"yyyy-MM-dd HH:mm", "2024-03-05 07:08"},
      {"yyyy/MM/dd HH:mm", "2024/03/05 07:08"},
      {"yyyy-MM-dd'T'HH:mm:ss'Z'", "2024-03-05T07:08:09Z"},
      {"yyyyMMdd'T'HHmmss", "20240305T070809"},
      {"yyyy-MM-dd'T'HH:mm:ss.SSSXXX", "2024-03-05T07:08:09.045+01:00"},
      {"EEEE d MMMM", "Tuesday 5 March"},
      {"cccc, d LLLL yyyy", "Tuesday, 5 March 2024"},
      {"LLLL yyyy", "March 2024"},
      {"d LLL HH:mm", "5 Mar 07:08"},
      {"EEE, dd MMM yy 'o''clock' H", "Tue, 05 Mar 24 o'clock 7"},
  };
  for (const auto& [pattern, expected] : cases) EXPECT_EQ(t.format(pattern), expected) << pattern;
  // Converting to UTC first is what makes the quoted Z true: 07:08:09 in Paris is 06:08:09Z.
  EXPECT_EQ(t.toUtc().format("yyyy-MM-dd'T'HH:mm:ss'Z'"), "2024-03-05T06:08:09Z");
  // An unsupported pattern letter throws instead of being printed, so a mistyped pattern is
  // noticed.
  EXPECT_THROW(t.format("yyyy-MM-dd G"), std::invalid_argument);
}

// Spaces around the text are allowed. Anything else that is not a two-digit hour up to 23 and
// minute up to 59 gives 00:00 and no error, so callers cannot tell it from midnight.
TEST(TimeOfDay, ReadsOnlyTwoDigitHoursAndMinutes) {
  const std::vector<std::pair<std::string, TimeOfDay>> cases = {
      {" 07:30 ", {7, 30}}, {"23:59", {23, 59}}, {"19:05", {19, 5}}, {"20:00", {20, 0}},
      {"7:30", {0, 0}},     {"24:00", {0, 0}},   {"", {0, 0}},       {"12:60", {0, 0}},
      {"07:30x", {0, 0}},   {"0730", {0, 0}},    {"x07:30", {0, 0}}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(parseTimeOfDay(text), expected) << text;
}

// Until the day start is reached, an instant belongs to the date before: with 04:00, the last
// millisecond before four on 11 June still counts for 10 June, and 04:00 itself opens the 11th.
TEST(DayWindow, ActivityDayBeforeAndAtTheDayStart) {
  struct Case {
    Instant instant;
    std::string dayStart;
    std::string day;
  };
  // The zone passed in decides and not the one the instant carries, as the UTC case shows. A day
  // start that cannot be read counts as midnight.
  const std::vector<Case> cases = {
      {paris(2024, 6, 11, 1, 30), "04:00", "2024-06-10"},
      {paris(2024, 6, 11, 3, 59, 59, 999), "04:00", "2024-06-10"},
      {paris(2024, 6, 11, 4), "04:00", "2024-06-11"},
      {paris(2024, 6, 11, 1, 30).toUtc(), "04:00", "2024-06-10"},  // 23:30 UTC the day before
      {paris(2024, 6, 11, 0, 30), "00:00", "2024-06-11"},
      {paris(2024, 6, 11, 0, 30), "not a time", "2024-06-11"},
      {paris(2024, 3, 1, 2), "04:00", "2024-02-29"},
  };
  for (const Case& c : cases) {
    const Instant day = activityDayOf(c.instant, kParis, c.dayStart);
    // The first 16 characters are the date and time without the offset, which differs between the
    // winter and summer cases.
    EXPECT_EQ(localText(day).substr(0, 16), c.day + " 00:00") << c.instant;
    EXPECT_EQ(day.zone(), kParis);
  }
}

// Start and end are each worked out from local time on their own date, so the length follows the
// clocks and is not a fixed 24 hours.
TEST(DayWindow, LastsFromDayStartToDayStartAcrossClockChanges) {
  struct Case {
    Instant day;
    std::string dayStart;
    std::string start;  // local
    std::string end;    // local
    hours length;
  };
  // With a day start of 02:30 on 27 October, the window runs from 00:30 UTC to 01:30 UTC the next
  // day, which makes 25 hours.
  const std::vector<Case> cases = {
      {paris(2024, 6, 11), "04:00", "2024-06-11 04:00 +02:00", "2024-06-12 04:00 +02:00",
       hours(24)},
      {paris(2024, 3, 31), "00:00", "2024-03-31 00:00 +01:00", "2024-04-01 00:00 +02:00",
       hours(23)},
      {paris(2024, 10, 27), "00:00", "2024-10-27 00:00 +02:00", "2024-10-28 00:00 +01:00",
       hours(25)},
      // Inside the spring gap: forward by the gap.
      {paris(2024, 3, 31), "02:30", "2024-03-31 03:30 +02:00", "2024-04-01 02:30 +02:00",
       hours(23)},
      // Twice on the autumn night: the first occurrence.
      {paris(2024, 10, 27), "02:30", "2024-10-27 02:30 +02:00", "2024-10-28 02:30 +01:00",
       hours(25)},
      // Any instant of the date stands for its day.
      {paris(2024, 6, 11, 23, 59), "04:00", "2024-06-11 04:00 +02:00", "2024-06-12 04:00 +02:00",
       hours(24)},
  };
  for (const Case& c : cases) {
    const DayWindow window = dayWindow(c.day, c.dayStart);
    EXPECT_EQ(localText(window.start), c.start) << c.day << " " << c.dayStart;
    EXPECT_EQ(localText(window.end), c.end) << c.day << " " << c.dayStart;
    // Elapsed time, so an end computed as start plus 24 hours would fail on both days of a clock
    // change.
    EXPECT_EQ(window.end - window.start, c.length) << c.day << " " << c.dayStart;
    EXPECT_EQ(dayStartOf(c.day, c.dayStart), window.start);
  }
  // The skipped 02:30 became 03:30 at +02:00, which is stored as 01:30 in UTC.
  EXPECT_EQ(toStoredTime(dayStartOf(paris(2024, 3, 31), "02:30")), "2024-03-31 01:30:00");
  EXPECT_EQ(toStoredTime(dayStartOf(paris(2024, 10, 27), "02:30")), "2024-10-27 00:30:00");
  // The date is read in the instant's own zone and without regard to a day start: 01:30 in Paris
  // is 23:30 the evening before in UTC.
  EXPECT_EQ(formatDay(paris(2024, 6, 11, 1, 30)), "2024-06-11");
  EXPECT_EQ(formatDay(paris(2024, 6, 11, 1, 30).toUtc()), "2024-06-10");
}

TEST(DayArgument, ReadsWordsAndRealDatesInTheZone) {
  // 01:30 in Paris on 11 June: with the day starting at 04:00 it is still 10 June.
  const FixedNow now(paris(2024, 6, 11, 1, 30));
  EXPECT_EQ(formatDay(activityToday(kParis, "04:00")), "2024-06-10");
  // Without a day start the day begins at midnight, so the same moment already belongs to 11 June.
  EXPECT_EQ(formatDay(activityToday(kParis)), "2024-06-11");
  // In UTC it is 23:30 on 10 June, a quarter of an hour before a day start of 23:45, so the
  // activity day is still the 9th.
  EXPECT_EQ(formatDay(activityToday(Zone::utc(), "23:45")), "2024-06-09");

  // Words are read without regard to case or outer spaces. They follow the activity day, so
  // "today" at 01:30 is 10 June, and the result is midnight of that date.
  EXPECT_EQ(localText(parseDayArgument(" ToDay ", kParis, "04:00")), "2024-06-10 00:00 +02:00");
  EXPECT_EQ(localText(parseDayArgument("YESTERDAY", kParis, "04:00")), "2024-06-09 00:00 +02:00");
  EXPECT_EQ(localText(parseDayArgument("today", kParis)), "2024-06-11 00:00 +02:00");
  EXPECT_EQ(localText(parseDayArgument(" 2024-02-29 ", kParis)), "2024-02-29 00:00 +01:00");

  // The message quotes the argument trimmed and in lower case, unlike the reader of service times,
  // which quotes it as given.
  for (const auto& [text, quoted] :
       std::vector<std::pair<std::string, std::string>>{{"2024-02-30", "2024-02-30"},
                                                        {" 2024-2-3 ", "2024-2-3"},
                                                        {"TOMORROW", "tomorrow"},
                                                        {"", ""}}) {
    // The catch names the exact type, so an exception of another kind would escape and fail the
    // test even with the right wording.
    try {
      parseDayArgument(text, kParis, "04:00");
      ADD_FAILURE() << "accepted " << text;
    } catch (const DateArgumentError& e) {
      EXPECT_EQ(std::string(e.what()),
                "Invalid date \"" + quoted + "\": use YYYY-MM-DD, today or yesterday.");
    }
  }
}

// A date before the limit is told apart from one that cannot be read, so the user can get a
// fitting message.
TEST(UserDay, OnlyRealDatesFromTheEarliestDayOn) {
  struct Case {
    std::string text;
    std::optional<std::string> day;
    bool tooEarly;
  };
  // "0018-02-30" is not too early but unreadable: that the date exists matters before its age
  // does. Outer spaces are refused here, though a day argument may have them.
  const std::vector<Case> cases{
      {"2000-01-01", "2000-01-01", false}, {"2025-10-03", "2025-10-03", false},
      {"1999-12-31", std::nullopt, true},  {"0025-10-03", std::nullopt, true},
      {"0000-01-01", std::nullopt, true},  {"0018-02-30", std::nullopt, false},
      {"25-10-03", std::nullopt, false},   {" 2025-10-03", std::nullopt, false},
      {"", std::nullopt, false},
  };
  for (const Case& c : cases) {
    const UserDay read = readUserDay(c.text, kParis);
    // Compared as optional text, so that a refused day and a wrong day both show in the failure.
    EXPECT_EQ(read.day ? std::optional(formatDay(*read.day)) : std::nullopt, c.day) << c.text;
    EXPECT_EQ(read.tooEarly, c.tooEarly) << c.text;
  }
  EXPECT_EQ(tooEarlyMessage("end day"), "The end day cannot be before 2000-01-01.");
}

TEST(StrictDate, OnlyExactRealDates) {
  EXPECT_EQ(parseStrictDate("2024-06-11", kParis), paris(2024, 6, 11));
  EXPECT_EQ(parseStrictDate("2024-06-11", kParis)->zone(), kParis);
  // No trimming, no words, no short or compact forms: this reader takes the ten-character date
  // alone and gives an empty result instead of throwing.
  for (const char* text : {" 2024-06-11", "2024-06-11 ", "20240611", "2024-02-30", "2024-6-11", "",
                           "1718064000", "today"}) {
    EXPECT_EQ(parseStrictDate(text, kParis), std::nullopt) << text;
  }
}

// The results fit a walk in whole days from the first instant that counts each weekday it leaves
// while still before the second.
TEST(WorkingDays, CountsTheWeekdaysSteppedOver) {
  const Zone utc = Zone::utc();
  const Instant friday = Instant::fromLocal({2024, 6, 7, 10}, utc);
  EXPECT_EQ(countWorkingDays(friday, Instant::fromLocal({2024, 6, 10, 9}, utc)), 1);
  // One minute past 10:00 makes the difference: the step that lands on Monday 10:00 is now before
  // the end, so Monday counts as well as Friday.
  EXPECT_EQ(countWorkingDays(friday, Instant::fromLocal({2024, 6, 10, 10, 1}, utc)), 2);
  EXPECT_EQ(countWorkingDays(friday, friday), 0);
  // An end before the start gives 0 and not a negative number.
  EXPECT_EQ(countWorkingDays(friday, friday - hours(1)), 0);
  // Saturday to Monday at the same time passes only over the weekend, and Monday itself is not yet
  // left.
  EXPECT_EQ(countWorkingDays(friday.plusDays(1), Instant::fromLocal({2024, 6, 10, 10}, utc)), 0);
  EXPECT_EQ(countWorkingDays(friday, friday.plusDays(14)), 10);
  // Weekdays are judged in the first instant's zone: 23:30 UTC on Sunday is Monday in Paris.
  const Instant sundayLate = Instant::fromLocal({2024, 6, 9, 23, 30}, utc);
  EXPECT_EQ(countWorkingDays(sundayLate, sundayLate + hours(1)), 0);
  // The same two instants as above, but the first now reads Monday 01:30 in Paris, so one weekday
  // is counted.
  EXPECT_EQ(countWorkingDays(sundayLate.toZone(kParis), sundayLate + hours(1)), 1);
}

TEST(Sleep, EndsAtOnceWhenNothingToWaitForOrWhenStopped) {
  using Clock = std::chrono::steady_clock;
  std::stop_source stopped;
  // Requested before the wait begins, so sleep() has to look at the token first and not only react
  // to a later change.
  stopped.request_stop();
  const auto start = Clock::now();
  sleep(0);
  sleep(-5);
  // Without the stop this would take a minute; the bound of 50 ms below covers all three calls
  // together.
  sleep(60'000, stopped.get_token());
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(50));

  // Even a wait too long to count in nanoseconds lasts until the stop.
  std::stop_source source;
  // Taken before the stopper starts, so its 30 ms lie fully inside the measured time.
  const auto waitStart = Clock::now();
  // Refers to the source declared above it, which therefore outlives the thread; the destructor
  // joins the thread at the end of the test.
  std::jthread stopper([&source] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    source.request_stop();
  });
  sleep(std::numeric_limits<std::int64_t>::max(), source.get_token());
  const auto waited = Clock::now() - waitStart;
  // The lower bound shows that the huge wait did not overflow into a negative one and return at
  // once. It lies a little below 30 ms to allow for timer tolerance.
  EXPECT_GE(waited, std::chrono::milliseconds(25));
  // Generous, so that a busy machine does not fail the test, yet far below the wait that was asked
  // for.
  EXPECT_LT(waited, std::chrono::seconds(2));
}

}  // namespace
}  // namespace vetrolog::core
