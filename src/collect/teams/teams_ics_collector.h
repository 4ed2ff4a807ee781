#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "collect/collector.h"
#include "collect/teams/ics_calendar.h"
#include "collect/ticket_refs.h"
#include "core/http_client.h"
#include "core/time.h"

namespace vetrolog::collect::teams {

// The Teams meetings of a published calendar link (ICS). The calendar is
// downloaded on the first call of `collect` and kept, parsed, for the life
// of the instance (one run or one backfill); it is expanded once and again
// only when a later window end is asked for.
class TeamsIcsCollector final : public Collector {
 public:
  static constexpr std::int64_t kDownloadTimeoutMs = 60'000;
  static constexpr const char* kAccept = "text/calendar, */*";

  TeamsIcsCollector(std::string icsUrl, TicketRefFinder refs);

  std::string source() const override;
  bool isConfigured() const override;
  // The occurrences that overlap [from, to), are Teams meetings and are
  // neither all-day nor cancelled, in order of start.
  void collect(core::Instant from, core::Instant to, const EventSink& sink,
               std::stop_token stop) override;

  // The expansion reaching past `to`: one day past the later of `to` and now.
  const std::vector<Occurrence>& occurrences(const core::Instant& to, std::stop_token stop);
  // The calendar, downloaded and parsed at the first call.
  const Calendar& load(std::stop_token stop);

 private:
  struct Expanded {
    core::Instant until;
    std::vector<Occurrence> occurrences;
  };

  std::string icsUrl_;
  TicketRefFinder refs_;
  std::optional<Calendar> calendar_;
  std::optional<Expanded> expanded_;
};

// The link to download: trimmed, with "webcal://" (any case) read as "https://".
std::string downloadAddress(std::string_view icsUrl);

// A client for downloading the calendar of a link, with a one-minute time-out.
// The link is the key to the calendar: it and its key-like parts never show
// in an error.
core::HttpClient calendarClient(std::string_view icsUrl, int tries);

// Downloads and parses the calendar of a link, once: through calendarClient
// with two tries.
Calendar downloadCalendar(std::string_view icsUrl, std::stop_token stop = {});

// Whether the occurrence overlaps [from, to): it starts inside, ends inside
// (a meeting ending at `from` does not), or covers the whole window.
bool overlaps(const Occurrence& occurrence, const core::Instant& from, const core::Instant& to);

// The event of an occurrence; its external id is "{uid}|{start in UTC as
// yyyyMMdd'T'HHmmss}", so every occurrence of a series is a row of its own.
CollectedEvent meetingEvent(const Occurrence& occurrence, const TicketRefFinder& refs);

}  // namespace vetrolog::collect::teams
