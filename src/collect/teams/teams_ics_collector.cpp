#include "collect/teams/teams_ics_collector.h"

#include <chrono>
#include <utility>

#include "collect/event.h"
#include "collect/teams/teams_meeting.h"
#include "core/text.h"

namespace vetrolog::collect::teams {
namespace {

using core::Instant;

constexpr std::string_view kWebcal = "webcal://";
constexpr const char* kNoSubject = "(no subject)";

bool cancelled(const Occurrence& occurrence) {
  return core::toUpperCase(occurrence.status()) == "CANCELLED";
}

}  // namespace

std::string downloadAddress(std::string_view icsUrl) {
  std::string address = core::trim(icsUrl);
  if (core::startsWithIgnoringCase(address, kWebcal)) {
    address.replace(0, kWebcal.size(), "https://");
  }
  return address;
}

core::HttpClient calendarClient(std::string_view icsUrl, int tries) {
  core::HttpClientOptions options;
  options.tries = tries;
  options.timeoutMs = TeamsIcsCollector::kDownloadTimeoutMs;
  options.headers = {{"Accept", TeamsIcsCollector::kAccept}};
  options.secrets = core::addressSecrets(downloadAddress(icsUrl));
  options.secrets.push_back(core::trim(icsUrl));
  return core::HttpClient(std::move(options));
}

Calendar downloadCalendar(std::string_view icsUrl, std::stop_token stop) {
  const core::HttpResponse response =
      calendarClient(icsUrl, 2).get(downloadAddress(icsUrl), {}, stop);
  return parseCalendar(response.body);
}

bool overlaps(const Occurrence& occurrence, const Instant& from, const Instant& to) {
  const Instant& start = occurrence.start;
  const Instant& end = occurrence.end;
  return (start >= from && start < to) || (end > from && end <= to) || (start < from && end > to);
}

CollectedEvent meetingEvent(const Occurrence& occurrence, const TicketRefFinder& refs) {
  std::string title = core::trim(occurrence.summary());
  if (title.empty()) title = kNoSubject;
  CollectedEvent event;
  event.source = sources::kTeams;
  event.externalId = occurrence.uid() + "|" + occurrence.start.toUtc().format("yyyyMMdd'T'HHmmss");
  event.type = event_types::kMeeting;
  event.occurredAt = occurrence.start;
  event.endedAt = occurrence.end;
  event.ref = refs.find(title);
  event.url = teamsJoinUrl(occurrence);
  event.raw = RawRecord(
      core::Json{{"uid", occurrence.uid()},
                 {"summary", title},
                 {"location", occurrence.location().empty() ? core::Json(nullptr)
                                                            : core::Json(occurrence.location())}});
  event.title = std::move(title);
  return event;
}

TeamsIcsCollector::TeamsIcsCollector(std::string icsUrl, TicketRefFinder refs)
    : icsUrl_(std::move(icsUrl)), refs_(std::move(refs)) {}

std::string TeamsIcsCollector::source() const {
  return sources::kTeams;
}

bool TeamsIcsCollector::isConfigured() const {
  return core::isFilled(icsUrl_);
}

const Calendar& TeamsIcsCollector::load(std::stop_token stop) {
  if (!calendar_) calendar_ = downloadCalendar(icsUrl_, stop);
  return *calendar_;
}

const std::vector<Occurrence>& TeamsIcsCollector::occurrences(const Instant& to,
                                                              std::stop_token stop) {
  if (!expanded_ || to > expanded_->until) {
    const Calendar& calendar = load(stop);
    const Instant until = std::max(to, Instant::now()) + std::chrono::hours(24);
    expanded_ = Expanded{until, expandOccurrences(calendar, until)};
  }
  return expanded_->occurrences;
}

void TeamsIcsCollector::collect(Instant from, Instant to, const EventSink& sink,
                                std::stop_token stop) {
  for (const Occurrence& occurrence : occurrences(to, stop)) {
    if (!overlaps(occurrence, from, to) || occurrence.allDay || cancelled(occurrence)) continue;
    if (!isTeamsMeeting(occurrence)) continue;
    sink(meetingEvent(occurrence, refs_));
  }
}

}  // namespace vetrolog::collect::teams
