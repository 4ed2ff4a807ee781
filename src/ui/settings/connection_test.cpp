#include "ui/settings/connection_test.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "collect/github/github_client.h"
#include "collect/gitlab/gitlab_client.h"
#include "collect/jira/jira_client.h"
#include "collect/teams/ics_calendar.h"
#include "collect/teams/teams_graph_auth.h"
#include "collect/teams/teams_graph_collector.h"
#include "collect/teams/teams_ics_collector.h"
#include "collect/teams/teams_meeting.h"
#include "core/json_helpers.h"
#include "core/text.h"
#include "core/time.h"
#include "store/settings.h"

namespace vetrolog::ui::settings {
namespace {

// The account an answer names in the first of `fields` that it fills in. A
// sign-in page or an empty answer (a wrong address, a proxy) names nobody and
// is no connection.
std::string accountIn(const core::HttpResponse& response, std::string_view service,
                      std::initializer_list<const char*> fields) {
  const core::Json answer = response.requireJson(service);
  for (const char* field : fields) {
    std::string who = core::textAtOr(answer, field, "");
    if (!core::trim(who).empty()) return who;
  }
  throw std::runtime_error(fmt::format(
      "{} answered without naming an account: check the address and the token.", service));
}

std::string testGitHub(const store::Settings& values, const ConnectionTestContext& context) {
  const core::HttpClient client = collect::githubClient(core::trim(values.get("github.token")));
  const std::string login = accountIn(client.get("/user", {}, context.stop), "GitHub", {"login"});
  const std::string username = core::trim(values.get("github.username"));
  if (core::toLowerCase(login) == core::toLowerCase(username)) {
    return fmt::format("Connected as {}.", login);
  }
  return fmt::format("Connected as {} \u2014 but the username above is \"{}\".", login, username);
}

std::string testGitLab(const store::Settings& values, const ConnectionTestContext& context) {
  const core::HttpClient client = collect::gitlabClient(
      {core::trim(values.get("gitlab.url")), core::trim(values.get("gitlab.token"))});
  const core::HttpResponse response = client.get("/user", {}, context.stop);
  const std::string username = accountIn(response, "GitLab", {"username"});
  const std::string name = core::textAtOr(response.requireJson("GitLab"), "name", "");
  if (name.empty()) return fmt::format("Connected as {}.", username);
  return fmt::format("Connected as {} ({}).", username, name);
}

std::string testJira(const store::Settings& values, const ConnectionTestContext& context) {
  collect::JiraClientOptions once;
  once.tries = 1;
  const core::HttpClient client = collect::jiraClient(
      {values.get("jira.url"), values.get("jira.email"), values.get("jira.token")}, once);
  const std::string who = accountIn(client.get("/rest/api/3/myself", {}, context.stop), "Jira",
                                    {"displayName", "emailAddress", "accountId"});
  return fmt::format("Connected as {}.", who);
}

std::string testGraph(const store::Settings& values, const ConnectionTestContext& context) {
  const collect::teams::TeamsGraphAuth auth =
      collect::teams::teamsGraphAuthFor(values, context.db, context.secrets);
  const core::HttpClient client = collect::teams::graphClient(auth, context.stop);
  const core::Instant dayStart = core::Instant::now().startOfDay();
  constexpr const char* kIsoWithMilliseconds = "yyyy-MM-dd'T'HH:mm:ss.SSS'Z'";
  client.get("/v1.0/me/calendarView",
             {{"startDateTime", dayStart.format(kIsoWithMilliseconds)},
              {"endDateTime", (dayStart + std::chrono::hours(24)).format(kIsoWithMilliseconds)},
              {"$top", "1"}},
             context.stop);
  return "Calendar readable through Microsoft Graph.";
}

std::string testCalendarLink(const store::Settings& values, const ConnectionTestContext& context) {
  const std::string link = values.get("teams.ics_url");
  const core::HttpResponse response = collect::teams::calendarClient(link, 1).get(
      collect::teams::downloadAddress(link), {}, context.stop);
  const core::Instant now = core::Instant::now();
  const core::Instant since = now - std::chrono::hours(24 * 30);
  const auto occurrences =
      collect::teams::expandOccurrences(collect::teams::parseCalendar(response.body), now);
  const auto meetings =
      std::ranges::count_if(occurrences, [&](const collect::teams::Occurrence& occurrence) {
        return occurrence.start >= since && collect::teams::isTeamsMeeting(occurrence);
      });
  return fmt::format("Calendar readable: {} Teams meeting(s) in the last 30 days.", meetings);
}

}  // namespace

std::string testConnection(std::string_view source, const store::Settings& values,
                           const ConnectionTestContext& context) {
  if (!store::isSourceConfigured(source, values)) {
    throw std::runtime_error("Fill in the fields of this source first.");
  }
  if (source == "github") return testGitHub(values, context);
  if (source == "gitlab") return testGitLab(values, context);
  if (source == "jira") return testJira(values, context);
  if (source == "teams") {
    return core::isFilled(values.get("teams.client_id")) ? testGraph(values, context)
                                                         : testCalendarLink(values, context);
  }
  throw std::runtime_error(fmt::format("No connection test for \"{}\" yet.", source));
}

}  // namespace vetrolog::ui::settings
