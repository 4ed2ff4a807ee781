/*
 * Feeds iCalendar text through parseCalendar and expandOccurrences and compares the resulting
 * meetings, mostly as short UTC lines, so that zone, order and length are checked together.
 * Expansion needs an end instant, since a series may have no end of its own; each test chooses one
 * far enough away or places it exactly on the edge it examines. The later cases cover what builds
 * on this: resolving zone names, and finding a Teams mention or join link in the texts of an
 * occurrence.
 */
#include "collect/teams/ics_calendar.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "collect/teams/teams_meeting.h"
#include "collect/teams/windows_zones.h"
#include "core/time.h"
#include "support/failure.h"
#include "support/ics_fixtures.h"

namespace vetrolog::collect::teams {
namespace {

using core::Instant;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

Instant at(const char* text) {
  return core::parseServiceTime(text);
}

// Converting to UTC first makes the expected texts independent of the zone the event was written
// in.
std::string utc(const Instant& instant) {
  return instant.toUtc().format("yyyy-MM-dd HH:mm");
}

// "start-end summary" per occurrence, in UTC: short enough to read in a failure.
std::vector<std::string> described(const std::vector<Occurrence>& occurrences) {
  std::vector<std::string> lines;
  for (const Occurrence& o : occurrences) {
    // The end shows its time but not its date, so a meeting that ends on another day needs a check
    // of its own.
    lines.push_back(utc(o.start) + "-" + o.end.toUtc().format("HH:mm") + " " + o.summary());
  }
  return lines;
}

std::vector<Occurrence> expandText(const std::string& text, const char* until) {
  return expandOccurrences(parseCalendar(text), at(until));
}

TEST(IcsExpansion, OutlookWeekWithMovedCancelledAndExcludedOccurrences) {
  const auto occurrences =
      expandText(test::readFixture("teams/outlook_week.ics"), "2024-08-01T00:00:00Z");
  // The list is in order of start, not of the file, and the checks by index below rely on that
  // order.
  EXPECT_THAT(
      described(occurrences),
      ElementsAre("2024-06-04 07:00-07:15 Team stand-up", "2024-06-05 04:30-05:30 Vendor call",
                  "2024-06-05 10:00-11:00 Lunch with the design team", "2024-06-06 13:00-13:30 ",
                  "2024-06-07 00:00-00:00 Offsite (Microsoft Teams for remote people)",
                  "2024-06-11 07:30-08:00 KOMB-7 stand-up for the release",
                  "2024-06-12 12:00-12:30 Team stand-up (moved to Wednesday)",
                  "2024-06-18 07:00-07:15 Canceled: Team stand-up",
                  "2024-06-18 07:30-08:00 KOMB-7 stand-up for the release",
                  "2024-07-02 07:00-07:15 Team stand-up"));
  // The cancelled week keeps the exception's own status; the all-day event
  // ends at midnight of the next day, not at 23:59:59 of its own.
  EXPECT_EQ(occurrences[7].status(), "CANCELLED");
  EXPECT_TRUE(occurrences[4].allDay);
  // In the line above, the all-day event reads 00:00-00:00; only the full date shows that it lasts
  // a day.
  EXPECT_EQ(utc(occurrences[4].end), "2024-06-08 00:00");
  EXPECT_FALSE(occurrences[0].allDay);
}

// A calendar of the given VEVENT lines (and VTIMEZONE blocks), as Outlook
// lays it out.
std::string calendarOf(const std::vector<std::string>& events, const std::string& zones = "") {
  return test::icsCalendar(events, zones);
}

TEST(IcsExpansion, ZonesOfStartTimes) {
  // The offsets are those of standard and daylight time: 09:00 is 04:30 UTC in June, at +0430, and
  // 05:30 UTC in January, at +0330.
  const std::string customZone = test::vtimezone("Customized Time Zone", "+0330", "+0430");
  // A description of a well-known name that disagrees with the zone database.
  const std::string wrongBerlin = test::vtimezone("W. Europe Standard Time", "+0500", "+0600");
  struct Case {
    const char* start;
    std::string zones;
    const char* expected;
  };
  // A name that resolves to a known zone wins over the description in the file, so the wrong
  // Berlin block changes nothing. The description counts for a name that is otherwise unknown. If
  // there is neither, or no zone at all, the time is read as UTC.
  const std::vector<Case> cases = {
      {"DTSTART;TZID=W. Europe Standard Time:20240604T090000", "", "2024-06-04 07:00"},
      {"DTSTART;TZID=\"Europe/Paris\":20240604T090000", "", "2024-06-04 07:00"},
      {"DTSTART;TZID=Pacific Standard Time:20240604T090000", "", "2024-06-04 16:00"},
      {"DTSTART;TZID=Customized Time Zone:20240604T090000", customZone, "2024-06-04 04:30"},
      {"DTSTART;TZID=Customized Time Zone:20240104T090000", customZone, "2024-01-04 05:30"},
      {"DTSTART;TZID=W. Europe Standard Time:20240604T090000", wrongBerlin, "2024-06-04 07:00"},
      {"DTSTART;TZID=Mars Standard Time:20240604T090000", "", "2024-06-04 09:00"},
      {"DTSTART;TZID=Europe/Atlantis:20240604T090000", "", "2024-06-04 09:00"},
      {"DTSTART:20240604T090000", "", "2024-06-04 09:00"},
      {"DTSTART:20240604T090000Z", "", "2024-06-04 09:00"},
      {"DTSTART;TZID=UTC:20240604T090000", "", "2024-06-04 09:00"},
      {"DTSTART;TZID=Coordinated Universal Time:20240604T090000", "", "2024-06-04 09:00"},
  };
  for (const Case& c : cases) {
    const auto occurrences =
        expandText(calendarOf({std::string("UID:z\n") + c.start}, c.zones), "2025-01-01T00:00:00Z");
    // The checks below read the first element, so the test has to stop if there is none.
    ASSERT_EQ(occurrences.size(), 1U) << c.start;
    EXPECT_EQ(utc(occurrences[0].start), c.expected) << c.start << c.zones;
    // Without DTEND or DURATION a meeting ends when it starts.
    EXPECT_EQ(occurrences[0].end, occurrences[0].start) << c.start;
  }
}

TEST(IcsExpansion, EndsAndDurations) {
  struct Case {
    std::string lines;
    const char* start;
    const char* end;
  };
  // In the first case both times read 09:00, but in June Berlin is two hours ahead of UTC and
  // London one, which leaves an hour between them. An all-day event without an end lasts one day,
  // and a DTEND that is a date names the day after the last one.
  const std::vector<Case> cases = {
      // DTEND read in its own zone.
      {"DTSTART;TZID=W. Europe Standard Time:20240604T090000\n"
       "DTEND;TZID=GMT Standard Time:20240604T090000",
       "2024-06-04 07:00", "2024-06-04 08:00"},
      {"DTSTART:20240604T090000Z\nDURATION:PT45M", "2024-06-04 09:00", "2024-06-04 09:45"},
      {"DTSTART;VALUE=DATE:20240604", "2024-06-04 00:00", "2024-06-05 00:00"},
      {"DTSTART;VALUE=DATE:20240604\nDTEND;VALUE=DATE:20240607", "2024-06-04 00:00",
       "2024-06-07 00:00"},
  };
  for (const Case& c : cases) {
    const auto occurrences = expandText(calendarOf({"UID:e\n" + c.lines}), "2025-01-01T00:00:00Z");
    ASSERT_EQ(occurrences.size(), 1U) << c.lines;
    EXPECT_EQ(utc(occurrences[0].start), c.start) << c.lines;
    EXPECT_EQ(utc(occurrences[0].end), c.end) << c.lines;
  }
}

TEST(IcsExpansion, SeriesKeepsItsWallClockAcrossDaylightSavingChange) {
  const auto occurrences =
      expandText(calendarOf({"UID:dst\nSUMMARY:Planning\n"
                             "DTSTART;TZID=W. Europe Standard Time:20240319T090000\n"
                             "DTEND;TZID=W. Europe Standard Time:20240319T100000\n"
                             "RRULE:FREQ=WEEKLY;COUNT=3"}),
                 "2025-01-01T00:00:00Z");
  // Berlin moved its clocks forward on 31 March 2024. The meeting stays at 09:00 local time, so in
  // UTC it moves from 08:00 to 07:00 for the third occurrence only. Adding seven days to a UTC
  // instant would miss this.
  EXPECT_THAT(described(occurrences),
              ElementsAre("2024-03-19 08:00-09:00 Planning", "2024-03-26 08:00-09:00 Planning",
                          "2024-04-02 07:00-08:00 Planning"));
}

// A changed occurrence finds its series by UID and by the original start in RECURRENCE-ID, and
// then takes the place of that start. A change whose UID has no series stands as a meeting of its
// own.
TEST(IcsExpansion, RecurrenceRulesDatesAndChanges) {
  struct Case {
    const char* name;
    std::vector<std::string> events;
    std::vector<std::string> expected;
  };
  // The four starts are the Mondays 3, 10, 17 and 24 June.
  const std::string weekly =
      "UID:w\nSUMMARY:Sync\nDTSTART:20240603T100000Z\nDTEND:20240603T103000Z\n"
      "RRULE:FREQ=WEEKLY;COUNT=4";
  // In the first case the start, a Tuesday, is outside BYDAY=MO but still counts towards COUNT=2.
  // Monday the 10th is therefore the second and last, EXDATE removes it, and RDATE adds the 20th.
  // With THISANDFUTURE the change from 10:00 to 11:30 carries over to the later weeks, together
  // with the new length of an hour and the new summary.
  const std::vector<Case> cases = {
      {"an extra date, one left out, a start outside the rule",
       {"UID:r\nSUMMARY:Sync\nDTSTART:20240604T100000Z\nDURATION:PT30M\n"
        "RRULE:FREQ=WEEKLY;BYDAY=MO;COUNT=2\nRDATE:20240620T150000Z\n"
        "EXDATE:20240610T100000Z"},
       {"2024-06-04 10:00-10:30 Sync", "2024-06-20 15:00-15:30 Sync"}},
      {"this and the following occurrences moved",
       {weekly,
        "UID:w\nSUMMARY:Sync (later)\nRECURRENCE-ID;RANGE=THISANDFUTURE:20240610T100000Z\n"
        "DTSTART:20240610T113000Z\nDTEND:20240610T123000Z"},
       {"2024-06-03 10:00-10:30 Sync", "2024-06-10 11:30-12:30 Sync (later)",
        "2024-06-17 11:30-12:30 Sync (later)", "2024-06-24 11:30-12:30 Sync (later)"}},
      {"a change of one occurrence only",
       {weekly,
        "UID:w\nSUMMARY:Sync (once)\nRECURRENCE-ID:20240617T100000Z\n"
        "DTSTART:20240618T080000Z\nDTEND:20240618T090000Z"},
       {"2024-06-03 10:00-10:30 Sync", "2024-06-10 10:00-10:30 Sync",
        "2024-06-18 08:00-09:00 Sync (once)", "2024-06-24 10:00-10:30 Sync"}},
      {"a change written before its series, of another UID",
       {"UID:other\nSUMMARY:Other\nRECURRENCE-ID:20240610T100000Z\n"
        "DTSTART:20240610T140000Z\nDTEND:20240610T150000Z",
        weekly},
       {"2024-06-03 10:00-10:30 Sync", "2024-06-10 10:00-10:30 Sync",
        "2024-06-10 14:00-15:00 Other", "2024-06-17 10:00-10:30 Sync",
        "2024-06-24 10:00-10:30 Sync"}},
      {"an exclusion written in another zone than the series",
       {"UID:x\nSUMMARY:Sync\nDTSTART;TZID=Europe/Berlin:20240603T120000\n"
        "DURATION:PT30M\nRRULE:FREQ=DAILY;COUNT=3\nEXDATE:20240604T100000Z"},
       {"2024-06-03 10:00-10:30 Sync", "2024-06-05 10:00-10:30 Sync"}},
      {"a date-only exclusion of a date-time series",
       {"UID:d\nSUMMARY:Sync\nDTSTART:20240603T100000Z\nDURATION:PT30M\n"
        "RRULE:FREQ=DAILY;COUNT=3\nEXDATE;VALUE=DATE:20240604"},
       {"2024-06-03 10:00-10:30 Sync", "2024-06-05 10:00-10:30 Sync"}},
      {"Outlook's end of a series in UTC, the last start itself",
       {"UID:u\nSUMMARY:Sync\nDTSTART;TZID=W. Europe Standard Time:20240603T090000\n"
        "DURATION:PT15M\nRRULE:FREQ=WEEKLY;UNTIL=20240617T070000Z;INTERVAL=1;BYDAY=MO;WKST=MO"},
       {"2024-06-03 07:00-07:15 Sync", "2024-06-10 07:00-07:15 Sync",
        "2024-06-17 07:00-07:15 Sync"}},
      {"an end in UTC before the last start west of Greenwich",
       {"UID:p\nSUMMARY:Sync\nDTSTART;TZID=Pacific Standard Time:20240603T090000\n"
        "DURATION:PT15M\nRRULE:FREQ=DAILY;UNTIL=20240604T155959Z"},
       {"2024-06-03 16:00-16:15 Sync"}},
      {"the same start twice keeps the order of the file",
       {"UID:b\nSUMMARY:Second\nDTSTART:20240603T100000Z",
        "UID:a\nSUMMARY:First\nDTSTART:20240603T090000Z",
        "UID:c\nSUMMARY:Third\nDTSTART:20240603T100000Z"},
       {"2024-06-03 09:00-09:00 First", "2024-06-03 10:00-10:00 Second",
        "2024-06-03 10:00-10:00 Third"}},
  };
  // UNTIL includes a start that falls exactly on it: 07:00 UTC on 17 June is 09:00 in Berlin, so
  // that Monday stays. In the Pacific case the second start would be 16:00 UTC on 4 June, one
  // second after UNTIL, so only the first remains.
  for (const Case& c : cases) {
    EXPECT_THAT(described(expandText(calendarOf(c.events), "2025-01-01T00:00:00Z")),
                ElementsAreArray(c.expected))
        << c.name;
  }
}

TEST(IcsExpansion, StopsAtTheUntilInstantAndAfterMaxOccurrences) {
  const Instant windowStart = at("2024-06-10T00:00:00Z");
  const Instant until = windowStart + 48h;
  const auto dailyFrom = [&](int daysBefore) {
    // The series starts at 09:00 UTC on a day counted back from the window, so each occurrence
    // falls at 09:00 too.
    const std::string start = (windowStart + 9h - 24h * daysBefore).format("yyyyMMdd'T'HHmmss'Z'");
    return calendarOf({"UID:old\nSUMMARY:Daily\nDTSTART:" + start + "\nRRULE:FREQ=DAILY"});
  };
  // 4,000 occurrences from its first one: one that began 3,999 days before the
  // window still reaches into it, one that began 4,001 days before does not.
  const auto recent = expandOccurrences(parseCalendar(dailyFrom(3999)), until);
  // The first start is 3,999 days before 10 June, which makes that day the 4,000th. The 11th also
  // lies before until but would be one too many.
  ASSERT_EQ(recent.size(), 4000U);
  EXPECT_EQ(utc(recent.back().start), "2024-06-10 09:00");
  const auto old = expandOccurrences(parseCalendar(dailyFrom(4001)), until);
  ASSERT_EQ(old.size(), static_cast<std::size_t>(MAX_OCCURRENCES));
  // The limit counts from the start of the series, not from the window: here the 4,000th
  // occurrence falls on 8 June, two days before the window opens.
  EXPECT_LT(old.back().start, windowStart);
  // An open series ends at until, which is not itself included.
  const auto bounded = expandOccurrences(parseCalendar(dailyFrom(2)), at("2024-06-11T09:00:00Z"));
  EXPECT_THAT(described(bounded),
              ElementsAre("2024-06-08 09:00-09:00 Daily", "2024-06-09 09:00-09:00 Daily",
                          "2024-06-10 09:00-09:00 Daily"));
}

TEST(IcsExpansion, NothingStartsAtOrAfterTheUntilInstant) {
  // A single event at until, one far past it (an odd year a calendar may
  // hold), and an occurrence moved from inside the window to after until.
  const std::string text = calendarOf(
      {"UID:s\nSUMMARY:At the end\nDTSTART:20240611T090000Z",
       "UID:f\nSUMMARY:Far\nDTSTART:40480202T150000Z",
       "UID:w\nSUMMARY:Sync\nDTSTART:20240603T100000Z\nRRULE:FREQ=WEEKLY;COUNT=2",
       "UID:w\nSUMMARY:Moved\nRECURRENCE-ID:20240610T100000Z\nDTSTART:20240612T100000Z"});
  // The second Sync was due on 10 June, inside the window, but was moved to the 12th. It shows at
  // neither place: the change removes the old start, and the new one is past until.
  EXPECT_THAT(described(expandText(text, "2024-06-11T09:00:00Z")),
              ElementsAre("2024-06-03 10:00-10:00 Sync"));
}

TEST(IcsParsing, RefusesWhatIsNotACalendarAndTakesTheFirstOfSeveral) {
  // The third text breaks off before its END lines. The last is given a length because a plain
  // literal would end at its first NUL and repeat the empty case.
  for (const std::string& text : std::vector<std::string>{
           "", "<!DOCTYPE html><html><body>Sign in to your account</body></html>",
           "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTART:20240604T090000Z\r\n",
           std::string("\0\0", 2)}) {
    EXPECT_EQ(test::failureOf([&] { parseCalendar(text); }),
              "The calendar could not be read: the text is not in iCalendar format.")
        << text;
  }
  // The two calendars stand one after the other in a single text; only the events of the first are
  // read.
  const std::string two = calendarOf({"UID:first\nSUMMARY:One\nDTSTART:20240604T090000Z"}) +
                          calendarOf({"UID:second\nSUMMARY:Two\nDTSTART:20240604T090000Z"});
  EXPECT_THAT(described(expandText(two, "2025-01-01T00:00:00Z")),
              ElementsAre("2024-06-04 09:00-09:00 One"));
}

TEST(IcsParsing, UnfoldsAndUnescapesText) {
  // A line break followed by a space is a fold and disappears together with that one space. The
  // second space before "together" belongs to the text and keeps the words apart.
  const auto occurrences = expandText(
      "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:f\r\nDTSTART:20240604T090000Z\r\n"
      "SUMMARY:Review\\, then plan\\; all of it\r\n  together\r\n"
      "DESCRIPTION:line one\\nline two\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
      "2025-01-01T00:00:00Z");
  ASSERT_EQ(occurrences.size(), 1U);
  EXPECT_EQ(occurrences[0].summary(), "Review, then plan; all of it together");
  EXPECT_EQ(occurrences[0].description(), "line one\nline two");
}

TEST(IcsExpansion, ThreadsExpandingAtOnceAgree) {
  const std::string text = test::readFixture("teams/outlook_week.ics");
  const auto expected = described(expandText(text, "2024-08-01T00:00:00Z"));
  std::vector<std::future<std::vector<std::string>>> runs;
  for (int i = 0; i < 6; ++i) {
    // Each task parses and expands its own copy of the calendar, so whatever the tasks share lies
    // inside the library calls. The text is captured by reference and has to outlive the tasks: it
    // does, as the futures are declared after it and those from std::async wait when destroyed.
    runs.push_back(std::async(std::launch::async, [&text] {
      std::vector<std::string> last;
      // Repeating the work makes it likelier that the tasks overlap.
      for (int round = 0; round < 3; ++round)
        last = described(expandText(text, "2024-08-01T00:00:00Z"));
      return last;
    }));
  }
  // get() also rethrows an exception from the task, so a failure in a thread is not lost.
  for (auto& run : runs) EXPECT_EQ(run.get(), expected);
}

TEST(WindowsZones, EveryIanaNameIsKnownToTheZoneDatabase) {
  // The size is fixed here on purpose to notice a lost row, so adding a zone means changing this
  // number too.
  EXPECT_EQ(windowsZones.size(), 140U);
  for (const WindowsZone& zone : windowsZones) {
    EXPECT_TRUE(core::isValidZone(zone.ianaName)) << zone.windowsName << " -> " << zone.ianaName;
    // Each name of the table also has to come back through resolveTzid, which guards against a
    // duplicate name that leads to another zone.
    EXPECT_EQ(resolveTzid(zone.windowsName), std::string(zone.ianaName)) << zone.windowsName;
  }
}

TEST(WindowsZones, ResolvingTzidTexts) {
  // Quotes and outer spaces are removed before the lookup, but the case of a Windows name has to
  // match. An empty result means the name alone settles nothing, and the caller may turn to the
  // description in the file. "CET" gives none either, although the zone database knows a zone of
  // that name.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"W. Europe Standard Time", "Europe/Berlin"},
      {"  \"Romance Standard Time\" ", "Europe/Paris"},
      {"\"Europe/Paris\"", "Europe/Paris"},
      {"America/Argentina/Buenos_Aires", "America/Argentina/Buenos_Aires"},
      {"w. europe standard time", std::nullopt},
      {"UTC", "Etc/UTC"},
      {"Customized Time Zone", std::nullopt},
      {"Europe/Atlantis", std::nullopt},
      {"CET", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [tzid, expected] : cases) EXPECT_EQ(resolveTzid(tzid), expected) << tzid;
}

Occurrence occurrenceWith(std::string location, std::string description) {
  // The texts are held through a shared pointer, apart from the times. Only the two that the Teams
  // checks look at are filled in.
  auto text = std::make_shared<OccurrenceText>();
  text->location = std::move(location);
  text->description = std::move(description);
  return Occurrence{at("2024-06-04T09:00:00Z"), at("2024-06-04T10:00:00Z"), false, text};
}

TEST(TeamsMeetings, MentionsAndJoinLinks) {
  struct Case {
    const char* location;
    const char* description;
    bool teams;
    std::optional<std::string> link;
  };
  // The phrase is looked for without regard to case and across both texts: "Microsoft" as the
  // location followed by "Teams room booked" counts. A join link is taken from the description
  // before the location and ends at a space, quote, angle bracket or backslash. It must use https
  // and have something after the meeting path, so the two last cases are mentions without a link.
  const std::vector<Case> cases = {
      {"Microsoft Teams Meeting", "", true, std::nullopt},
      {"", "Join on MICROSOFT TEAMS", true, std::nullopt},
      {"Room 4.12", "Bring the slides", false, std::nullopt},
      {"Microsoft", "Teams room booked", true, std::nullopt},
      {"",
       "Click "
       "<https://teams.microsoft.com/l/meetup-join/19%3ameeting_Nz%40thread.v2/0?context=%7b%7d>",
       true,
       "https://teams.microsoft.com/l/meetup-join/19%3ameeting_Nz%40thread.v2/0?context=%7b%7d"},
      {"", "Join: HTTPS://Teams.Live.com/meet/9388215577312?p=Zx4d now", true,
       "HTTPS://Teams.Live.com/meet/9388215577312?p=Zx4d"},
      // The short path of the work host is a link, but not a mention on its own.
      {"https://teams.microsoft.com/meet/123\"x", "", false,
       "https://teams.microsoft.com/meet/123"},
      {"https://teams.microsoft.com/l/meetup-join/from-location",
       "see https://teams.live.com/meet/from-description\\n", true,
       "https://teams.live.com/meet/from-description"},
      // A host alone, or a link without the meeting path, names no meeting.
      {"", "https://teams.microsoft.com/l/channel/19%3a", false, std::nullopt},
      {"", "https://teams.microsoft.com/l/meetup-join/", true, std::nullopt},
      {"", "http://teams.microsoft.com/l/meetup-join/abc", true, std::nullopt},
  };
  for (const Case& c : cases) {
    const Occurrence occurrence = occurrenceWith(c.location, c.description);
    // The two answers are checked apart because neither follows from the other: a meeting may be
    // mentioned without a link, and the short work address is a link without a mention.
    EXPECT_EQ(isTeamsMeeting(occurrence), c.teams) << c.location << " | " << c.description;
    EXPECT_EQ(teamsJoinUrl(occurrence), c.link) << c.location << " | " << c.description;
  }
}

}  // namespace
}  // namespace vetrolog::collect::teams
