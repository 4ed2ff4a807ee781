// Parses a published calendar of 2,000 recurring series (weekly and daily
// meetings in Outlook's style, with moved and cancelled occurrences and
// excluded dates) and expands it to one day past now, as one collection run
// does. Prints the time of parsing alone, of the expansion, and the number of
// occurrences, for two calendars: series that start anywhere in the last
// three years and partly end (as calendars are), and series that all run for
// the whole three years (the heaviest case).

#include <fmt/format.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "collect/teams/ics_calendar.h"
#include "core/time.h"

namespace {

using namespace vetrolog;
using Clock = std::chrono::steady_clock;
using core::Instant;

constexpr int kSeries = 2000;
constexpr int kRounds = 5;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string icsTime(const Instant& instant) {
  return instant.toZone(core::Zone("Europe/Berlin")).format("yyyyMMdd'T'HHmmss");
}

std::string calendarText(bool wholeSpan) {
  std::mt19937 random(20240604);
  const Instant now = Instant::now();
  const Instant threeYearsAgo = now.minusDays(3 * 365).startOfDay().withTimeOfDay(8, 0);
  std::string text =
      "BEGIN:VCALENDAR\r\nMETHOD:PUBLISH\r\nPRODID:Microsoft Exchange Server 2010\r\n"
      "VERSION:2.0\r\nBEGIN:VTIMEZONE\r\nTZID:W. Europe Standard Time\r\nBEGIN:STANDARD\r\n"
      "DTSTART:16010101T030000\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\n"
      "RRULE:FREQ=YEARLY;INTERVAL=1;BYDAY=-1SU;BYMONTH=10\r\nEND:STANDARD\r\n"
      "BEGIN:DAYLIGHT\r\nDTSTART:16010101T020000\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\n"
      "RRULE:FREQ=YEARLY;INTERVAL=1;BYDAY=-1SU;BYMONTH=3\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n";
  const std::string zone = ";TZID=W. Europe Standard Time:";
  const std::string description =
      "DESCRIPTION:________________________________________________________________\r\n"
      " ________________\\nMicrosoft Teams meeting\\nJoin on your computer\\, mobile a\r\n"
      " pp or room device\\nClick here to join the meeting<https://teams.microsoft.c\r\n"
      " om/l/meetup-join/19%3ameeting_NzQ2YjE1%40thread.v2/0?context=%7b%22Tid%22%3\r\n"
      " a%2272f988bf%22%7d>\\nMeeting ID: 318 442 190 876\\n\r\n";
  for (int i = 0; i < kSeries; ++i) {
    const bool daily = i % 4 == 0;  // a quarter daily (working days), the rest weekly
    const int startDay = wholeSpan ? 0 : static_cast<int>(random() % (3 * 365 - 7));
    const Instant start = threeYearsAgo.plusDays(startDay) + std::chrono::minutes(30 * (i % 18));
    const std::string uid = fmt::format("040000008200E00074C5B7101A82E008{:08}", i);
    std::string rule = daily ? "RRULE:FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR" : "RRULE:FREQ=WEEKLY";
    if (!daily && i % 3 == 0) rule += ";BYDAY=MO,TH";
    // Without the whole span, half the series end after one to twelve months.
    if (!wholeSpan && i % 2 == 0) {
      rule += ";UNTIL=" + start.plusMonths(1 + static_cast<int>(random() % 12))
                              .toUtc()
                              .format("yyyyMMdd'T'HHmmss'Z'");
    }
    text += "BEGIN:VEVENT\r\n" + description + rule + "\r\n";
    const Instant excluded = start.plusDays(daily ? 8 : 14);
    if (i % 5 == 0) text += "EXDATE" + zone + icsTime(excluded) + "\r\n";
    text += fmt::format(
        "UID:{}\r\nSUMMARY:Series {} sync\r\nDTSTART{}{}\r\nDTEND{}{}\r\n"
        "DTSTAMP:20240601T081500Z\r\nSTATUS:CONFIRMED\r\nLOCATION:Microsoft Teams Meeting\r\n"
        "X-MICROSOFT-CDO-ALLDAYEVENT:FALSE\r\nEND:VEVENT\r\n",
        uid, i, zone, icsTime(start), zone, icsTime(start + std::chrono::minutes(30)));
    // One series in ten has a moved and a cancelled occurrence.
    if (i % 10 == 0) {
      const Instant moved = start.plusDays(7);
      const Instant cancelled = start.plusDays(21);
      text += fmt::format(
          "BEGIN:VEVENT\r\nUID:{}\r\nRECURRENCE-ID{}{}\r\nSUMMARY:Series {} sync (moved)\r\n"
          "DTSTART{}{}\r\nDTEND{}{}\r\nDTSTAMP:20240601T081500Z\r\n"
          "LOCATION:Microsoft Teams Meeting\r\nEND:VEVENT\r\n"
          "BEGIN:VEVENT\r\nUID:{}\r\nRECURRENCE-ID{}{}\r\nSUMMARY:Canceled: Series {} sync\r\n"
          "STATUS:CANCELLED\r\nDTSTART{}{}\r\nDTEND{}{}\r\nDTSTAMP:20240601T081500Z\r\n"
          "END:VEVENT\r\n",
          uid, zone, icsTime(moved), i, zone, icsTime(moved + std::chrono::hours(3)), zone,
          icsTime(moved + std::chrono::minutes(210)), uid, zone, icsTime(cancelled), i, zone,
          icsTime(cancelled), zone, icsTime(cancelled + std::chrono::minutes(30)));
    }
  }
  return text + "END:VCALENDAR\r\n";
}

void measure(const char* name, bool wholeSpan) {
  const std::string text = calendarText(wholeSpan);
  const Instant until = Instant::now() + std::chrono::hours(24);
  double parseBest = 1e9;
  double expandBest = 1e9;
  std::size_t occurrences = 0;
  for (int round = 0; round < kRounds; ++round) {
    const auto parsing = Clock::now();
    const collect::teams::Calendar calendar = collect::teams::parseCalendar(text);
    parseBest = std::min(parseBest, millisecondsSince(parsing));
    const auto expanding = Clock::now();
    occurrences = collect::teams::expandOccurrences(calendar, until).size();
    expandBest = std::min(expandBest, millisecondsSince(expanding));
  }
  fmt::print("{}: {} series, {:.1f} MB of text\n", name, kSeries, text.size() / 1e6);
  fmt::print("  parse alone:  {:8.1f} ms\n", parseBest);
  fmt::print("  expansion:    {:8.1f} ms (goal 200 ms)\n", expandBest);
  fmt::print("  parse + expansion: {:8.1f} ms\n", parseBest + expandBest);
  fmt::print("  occurrences:  {:8}\n", occurrences);
}

}  // namespace

int main() {
  core::loadZoneDatabase();
  measure("Series started over three years, half of them ended", false);
  measure("Every series running the whole three years", true);
  return 0;
}
