// Calendar files as a published link gives them: any bytes either parse or
// fail with a runtime_error, and what parses expands over a bounded window
// into occurrences in order of start, each of which maps to a meeting event.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "collect/teams/ics_calendar.h"
#include "collect/teams/teams_ics_collector.h"
#include "collect/teams/teams_meeting.h"

namespace teams = vetrolog::collect::teams;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<teams::Calendar> calendar;
  try {
    calendar = teams::parseCalendar(text);
  } catch (const std::runtime_error&) {
    return 0;
  }
  static const vetrolog::collect::TicketRefFinder refs("KOMB, DEVOPS");
  const auto until = vetrolog::core::Instant::fromEpochSeconds(1'800'000'000);
  const auto occurrences = teams::expandOccurrences(*calendar, until);
  for (std::size_t i = 0; i < occurrences.size(); ++i) {
    const teams::Occurrence& occurrence = occurrences[i];
    if (!occurrence.text || !(occurrence.start < until)) std::abort();
    if (i > 0 && occurrence.start < occurrences[i - 1].start) std::abort();
    if (i < 50) {
      static_cast<void>(teams::isTeamsMeeting(occurrence));
      static_cast<void>(teams::meetingEvent(occurrence, refs));
    }
  }
  return 0;
}
