#include "ui/settings/connection_test.h"

#include <fmt/format.h>

#include <stdexcept>

#include "collect/github/github_client.h"
#include "collect/gitlab/gitlab_client.h"
#include "collect/jira/jira_client.h"
#include "core/json_helpers.h"
#include "core/text.h"
#include "store/settings.h"

namespace vetrolog::ui::settings {
namespace {

core::Json answerOf(const core::HttpResponse& response) {
  return response.json().value_or(core::Json::object());
}

std::string testGitHub(const store::Settings& values, const ConnectionTestContext& context) {
  const core::HttpClient client = collect::githubClient(core::trim(values.get("github.token")));
  const core::Json me = answerOf(client.get("/user", {}, context.stop));
  const std::string login = core::textAtOr(me, "login", "");
  const std::string username = core::trim(values.get("github.username"));
  if (core::toLowerCase(login) == core::toLowerCase(username)) {
    return fmt::format("Connected as {}.", login);
  }
  return fmt::format("Connected as {} \u2014 but the username above is \"{}\".", login, username);
}

std::string testGitLab(const store::Settings& values, const ConnectionTestContext& context) {
  const core::HttpClient client = collect::gitlabClient(
      {core::trim(values.get("gitlab.url")), core::trim(values.get("gitlab.token"))});
  const core::Json me = answerOf(client.get("/user", {}, context.stop));
  const std::string username = core::textAtOr(me, "username", "");
  const std::string name = core::textAtOr(me, "name", "");
  if (name.empty()) return fmt::format("Connected as {}.", username);
  return fmt::format("Connected as {} ({}).", username, name);
}

std::string testJira(const store::Settings& values, const ConnectionTestContext& context) {
  collect::JiraClientOptions once;
  once.tries = 1;
  const core::HttpClient client = collect::jiraClient(
      {values.get("jira.url"), values.get("jira.email"), values.get("jira.token")}, once);
  const core::Json me = answerOf(client.get("/rest/api/3/myself", {}, context.stop));
  for (const char* field : {"displayName", "emailAddress", "accountId"}) {
    const std::string who = core::textAtOr(me, field, "");
    if (!who.empty()) return fmt::format("Connected as {}.", who);
  }
  return "Connected as .";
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
  throw std::runtime_error(fmt::format("No connection test for \"{}\" yet.", source));
}

}  // namespace vetrolog::ui::settings
