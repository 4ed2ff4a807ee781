#include "support/ics_fixtures.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vetrolog::test {
namespace {

std::string withCrlf(const std::string& lines) {
  std::string text;
  for (const char c : lines) {
    if (c == '\n') {
      text += "\r\n";
    } else {
      text += c;
    }
  }
  if (!text.empty() && !text.ends_with("\r\n")) text += "\r\n";
  return text;
}

}  // namespace

std::string readFixture(const std::string& relativePath) {
  const std::string path = std::string(VETROLOG_SOURCE_DIR) + "/tests/fixtures/" + relativePath;
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("No fixture " + path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string icsCalendar(const std::vector<std::string>& events, const std::string& zones) {
  std::string text =
      "BEGIN:VCALENDAR\nMETHOD:PUBLISH\nPRODID:Microsoft Exchange Server 2010\nVERSION:2.0\n";
  if (!zones.empty()) text += zones + "\n";
  for (const std::string& event : events) {
    text += "BEGIN:VEVENT\n" + event + "\n";
    if (event.find("DTSTAMP") == std::string::npos) text += "DTSTAMP:20240601T081500Z\n";
    text += "END:VEVENT\n";
  }
  text += "END:VCALENDAR\n";
  return withCrlf(text);
}

std::string vtimezone(const std::string& tzid, const std::string& standardOffset,
                      const std::string& daylightOffset) {
  return "BEGIN:VTIMEZONE\nTZID:" + tzid +
         "\nBEGIN:STANDARD\nDTSTART:16010101T030000\nTZOFFSETFROM:" + daylightOffset +
         "\nTZOFFSETTO:" + standardOffset +
         "\nRRULE:FREQ=YEARLY;INTERVAL=1;BYDAY=-1SU;BYMONTH=10\nEND:STANDARD\n"
         "BEGIN:DAYLIGHT\nDTSTART:16010101T020000\nTZOFFSETFROM:" +
         standardOffset + "\nTZOFFSETTO:" + daylightOffset +
         "\nRRULE:FREQ=YEARLY;INTERVAL=1;BYDAY=-1SU;BYMONTH=3\nEND:DAYLIGHT\nEND:VTIMEZONE";
}

}  // namespace vetrolog::test
