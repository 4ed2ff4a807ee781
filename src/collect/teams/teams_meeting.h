#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "collect/teams/ics_calendar.h"

namespace vetrolog::collect::teams {

// The web hosts of Teams meeting links: work and school accounts, and
// personal accounts.
inline constexpr std::string_view kTeamsWorkHost = "teams.microsoft.com";
inline constexpr std::string_view kTeamsPersonalHost = "teams.live.com";

// Whether the location or the description names a Teams meeting: the words
// "Microsoft Teams", or a join link of either host, case aside.
bool isTeamsMeeting(const Occurrence& occurrence);

// The first Teams join link in the description, else in the location, as it
// is written; it ends at white space, "<", ">", a double quote or a
// backslash. None when there is none.
std::optional<std::string> teamsJoinUrl(const Occurrence& occurrence);

}  // namespace vetrolog::collect::teams
