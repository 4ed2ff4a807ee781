#pragma once

#include <stop_token>
#include <string>

#include "collect/collector.h"
#include "collect/teams/teams_graph_auth.h"
#include "collect/ticket_refs.h"
#include "core/http_client.h"
#include "core/json.h"
#include "core/json_text.h"

namespace vetrolog::collect::teams {

// The members of a calendar item that are asked for and read.
inline constexpr const char* kCalendarViewSelect =
    "id,subject,start,end,isOnlineMeeting,isCancelled,isAllDay,webLink,responseStatus";
inline constexpr int kCalendarViewPageSize = 100;

// A client for Microsoft Graph with a valid access token (renewed first when
// due, which may fail) and every date-time asked for in UTC.
core::HttpClient graphClient(const TeamsGraphAuth& auth, std::stop_token stop = {});

// The online meetings of the user's Outlook calendar that the user did not
// decline, from the Graph calendar view, page after page.
class TeamsGraphCollector final : public Collector {
 public:
  TeamsGraphCollector(std::string clientId, TeamsGraphAuth auth, TicketRefFinder refs);

  std::string source() const override;
  // True when the client ID is filled in.
  bool isConfigured() const override;
  void collect(core::Instant from, core::Instant to, const EventSink& sink,
               std::stop_token stop) override;

 private:
  std::string clientId_;
  TeamsGraphAuth auth_;
  TicketRefFinder refs_;
};

// Whether a calendar item is kept: an online meeting, neither cancelled nor
// all-day, and not declined (tentative, unanswered and organised ones stay).
bool isKeptMeeting(const core::Json& item);

// The event of a calendar view item, which keeps the item's text as its raw
// record; throws for an unreadable date-time.
CollectedEvent graphMeetingEvent(const core::JsonElement& item, const TicketRefFinder& refs);

}  // namespace vetrolog::collect::teams
