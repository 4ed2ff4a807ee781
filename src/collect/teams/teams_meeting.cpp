#include "collect/teams/teams_meeting.h"

#include <fmt/format.h>
#include <re2/re2.h>

namespace vetrolog::collect::teams {
namespace {

std::string quoted(std::string_view host) {
  return RE2::QuoteMeta(re2::StringPiece(host.data(), host.size()));
}

const RE2& teamsMention() {
  static const RE2 pattern(fmt::format("(?i)microsoft teams|{}/l/meetup-join|{}/meet",
                                       quoted(kTeamsWorkHost), quoted(kTeamsPersonalHost)),
                           RE2::Quiet);
  return pattern;
}

const RE2& joinLink() {
  static const RE2 pattern(
      fmt::format(R"((?i)(https://(?:{}|{})/(?:l/meetup-join|meet)/[^\s<>"\\]+))",
                  quoted(kTeamsWorkHost), quoted(kTeamsPersonalHost)),
      RE2::Quiet);
  return pattern;
}

}  // namespace

bool isTeamsMeeting(const Occurrence& occurrence) {
  // Taken together, so that words split between the two still count.
  const std::string text = occurrence.location() + " " + occurrence.description();
  return RE2::PartialMatch(text, teamsMention());
}

std::optional<std::string> teamsJoinUrl(const Occurrence& occurrence) {
  std::string link;
  if (RE2::PartialMatch(occurrence.description(), joinLink(), &link)) return link;
  if (RE2::PartialMatch(occurrence.location(), joinLink(), &link)) return link;
  return std::nullopt;
}

}  // namespace vetrolog::collect::teams
