#include "collect/teams/teams_graph_collector.h"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "collect/event.h"
#include "collect/teams/microsoft_addresses.h"
#include "core/json_helpers.h"
#include "core/json_text.h"
#include "core/text.h"
#include "core/time.h"

namespace vetrolog::collect::teams {
namespace {

constexpr const char* kCalendarViewPath = "/v1.0/me/calendarView";
constexpr const char* kGraphTimeFormat = "yyyy-MM-dd'T'HH:mm:ss'Z'";

core::Instant graphTime(const core::Json& item, const char* member) {
  return core::parseServiceTime(core::textAtOr(item, {member, "dateTime"}, ""), core::Zone::utc());
}

}  // namespace

core::HttpClient graphClient(const TeamsGraphAuth& auth, std::stop_token stop) {
  core::HttpClientOptions options;
  options.baseUrl = graphUrl();
  options.headers = {{"Authorization", fmt::format("Bearer {}", auth.accessToken(stop))},
                     {"Prefer", "outlook.timezone=\"UTC\""}};
  options.tries = 2;
  return core::HttpClient(std::move(options));
}

bool isKeptMeeting(const core::Json& item) {
  return core::isTrueAt(item, "isOnlineMeeting") && !core::isTrueAt(item, "isCancelled") &&
         !core::isTrueAt(item, "isAllDay") &&
         core::textAt(item, {"responseStatus", "response"}) != "declined";
}

CollectedEvent graphMeetingEvent(const core::JsonElement& element, const TicketRefFinder& refs) {
  const core::Json& item = element.value;
  const std::optional<std::string> subject = core::textAt(item, "subject");
  CollectedEvent event;
  event.source = sources::kTeams;
  event.externalId = core::idTextAt(item, "id").value_or("");
  event.type = event_types::kMeeting;
  event.occurredAt = graphTime(item, "start");
  event.endedAt = graphTime(item, "end");
  event.title = subject && !subject->empty() ? *subject : "(no subject)";
  event.ref = refs.find(subject);
  event.url = core::textAt(item, "webLink");
  event.raw = RawRecord::asSent(std::string(element.text));
  return event;
}

TeamsGraphCollector::TeamsGraphCollector(std::string clientId, TeamsGraphAuth auth,
                                         TicketRefFinder refs)
    : clientId_(std::move(clientId)), auth_(std::move(auth)), refs_(std::move(refs)) {}

std::string TeamsGraphCollector::source() const {
  return sources::kTeams;
}

bool TeamsGraphCollector::isConfigured() const {
  return core::isFilled(clientId_);
}

void TeamsGraphCollector::collect(core::Instant from, core::Instant to, const EventSink& sink,
                                  std::stop_token stop) {
  const core::HttpClient client = graphClient(auth_, stop);
  std::string address = kCalendarViewPath;
  core::Query query = {{"startDateTime", from.toUtc().format(kGraphTimeFormat)},
                       {"endDateTime", to.toUtc().format(kGraphTimeFormat)},
                       {"$select", kCalendarViewSelect},
                       {"$orderby", "start/dateTime"},
                       {"$top", kCalendarViewPageSize}};
  while (true) {
    const core::HttpResponse response = client.get(address, query, stop);
    const core::Json body = response.json().value_or(core::Json::object());
    for (const core::JsonElement& item : core::listElementsAt(body, response.body, "value")) {
      if (isKeptMeeting(item.value)) sink(graphMeetingEvent(item, refs_));
    }
    const std::optional<std::string> next = core::textAt(body, "@odata.nextLink");
    if (!next) return;
    // The continuation link carries its own query and is followed as given.
    address = *next;
    query.clear();
  }
}

}  // namespace vetrolog::collect::teams
