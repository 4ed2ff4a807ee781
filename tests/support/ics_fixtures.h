#pragma once

#include <string>
#include <vector>

namespace vetrolog::test {

// The text of a file under tests/fixtures, e.g. "teams/outlook_week.ics".
std::string readFixture(const std::string& relativePath);

// A published calendar as Outlook lays it out (CRLF lines): the VTIMEZONE
// blocks, then one VEVENT per entry. Entries and zones are lines joined by
// "\n"; each VEVENT gets a DTSTAMP when it has none.
std::string icsCalendar(const std::vector<std::string>& events, const std::string& zones = "");

// A VTIMEZONE with Outlook's yearly rules (daylight time from the last Sunday
// of March to the last Sunday of October) and the given offsets ("+0100").
std::string vtimezone(const std::string& tzid, const std::string& standardOffset,
                      const std::string& daylightOffset);

}  // namespace vetrolog::test
