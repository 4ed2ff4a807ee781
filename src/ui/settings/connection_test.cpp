#include "ui/settings/connection_test.h"

#include <fmt/format.h>

#include <stdexcept>

#include "collect/github/github_client.h"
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

}  // namespace

std::string testConnection(std::string_view source, const store::Settings& values,
                           const ConnectionTestContext& context) {
  if (!store::isSourceConfigured(source, values)) {
    throw std::runtime_error("Fill in the fields of this source first.");
  }
  if (source == "github") return testGitHub(values, context);
  throw std::runtime_error(fmt::format("No connection test for \"{}\" yet.", source));
}

}  // namespace vetrolog::ui::settings
