#include "support/fake_jira.h"

#include <re2/re2.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <utility>

#include "core/http_client.h"
#include "core/instant.h"
#include "core/json_helpers.h"
#include "core/service_time.h"

namespace vetrolog::test {
namespace {

using Json = nlohmann::json;

// "yyyy/MM/dd HH:mm" (or "yyyy-MM-dd HH:mm") read in the zone.
std::optional<core::Instant> queryTime(const std::string& text, const core::Zone& zone) {
  core::LocalDateTime local;
  char first = 0;
  char second = 0;
  char rest = 0;
  if (std::sscanf(text.c_str(), "%4d%c%2d%c%2d %2d:%2d%c", &local.year, &first, &local.month,
                  &second, &local.day, &local.hour, &local.minute, &rest) != 7 ||
      first != second || (first != '/' && first != '-')) {
    return std::nullopt;
  }
  try {
    return core::Instant::fromLocal(local, zone);
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

std::optional<core::Instant> timeAt(const Json& record, core::JsonPath path) {
  try {
    return core::parseServiceTime(core::textAtOr(record, path, ""));
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

constexpr std::string_view kTokenPrefix = "page-after-";

std::optional<std::size_t> offsetOf(const std::string& token) {
  if (!token.starts_with(kTokenPrefix)) return std::nullopt;
  try {
    return std::stoul(token.substr(kTokenPrefix.size()));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The first `limit` entries of the list.
Json firstOf(const Json& list, int limit) {
  Json cut = Json::array();
  for (std::size_t i = 0; i < list.size() && i < static_cast<std::size_t>(limit); ++i)
    cut.push_back(list[i]);
  return cut;
}

// One page of `list` by startAt and maxResults.
std::pair<Json, long> pageOf(const Json& list, const httplib::Request& request, int maxResults) {
  const long startAt = FakeService::numberParam(request, "startAt", 0, 0);
  const long size =
      std::min<long>(FakeService::numberParam(request, "maxResults", maxResults), maxResults);
  Json page = Json::array();
  for (long i = startAt; i < static_cast<long>(list.size()) && i < startAt + size; ++i)
    page.push_back(list[static_cast<std::size_t>(i)]);
  return {std::move(page), size};
}

}  // namespace

FakeAnswer FakeJira::unauthorized() {
  return FakeAnswer(401, "Client must be authenticated to access this resource.", "text/plain")
      .withHeader("WWW-Authenticate", "Basic realm=\"protected-area\"");
}

FakeAnswer FakeJira::badRequest(std::string message) {
  return FakeAnswer(
      400, Json{{"errorMessages", {std::move(message)}}, {"errors", Json::object()}}.dump());
}

FakeAnswer FakeJira::rateLimited(int retryAfterSeconds) {
  return FakeAnswer(429, R"({"errorMessages":["Rate limit exceeded."]})")
      .withHeader("Retry-After", std::to_string(retryAfterSeconds));
}

FakeAnswer FakeJira::malformedJson() {
  return FakeAnswer(200, R"({"issues": [{"key": "KOMB-1", )");
}

Json FakeJira::issue(const std::string& key, const std::string& summary, const std::string& updated,
                     std::vector<Json> histories, std::vector<Json> comments) {
  return {{"key", key},
          {"fields",
           {{"summary", summary},
            {"updated", updated},
            {"created", updated},
            {"creator", {{"accountId", "acc-other"}}},
            {"comment", {{"comments", std::move(comments)}}}}},
          {"changelog", {{"histories", std::move(histories)}}}};
}

FakeJira::FakeJira(std::string accountId, FakeHttpServer::Connections connections)
    : FakeService(connections), accountId_(std::move(accountId)) {
  route(kMyself, "GET", "/rest/api/3/myself",
        [this](const httplib::Request&, httplib::Response& response, const PathArgs&) {
          sendJson(response, 200,
                   {{"accountId", accountId_},
                    {"accountType", "atlassian"},
                    {"displayName", "Mona Lisa"},
                    {"active", true}});
        });
  route(kSearch, "POST", "/rest/api/3/search/jql",
        [this](const httplib::Request& request, httplib::Response& response, const PathArgs&) {
          answerSearch(request, response);
        });
  route(kIssue, "GET", "/rest/api/3/issue/*",
        [this](const httplib::Request& request, httplib::Response& response, const PathArgs& args) {
          answerIssue(args.at(0), request, response);
        });
  route(kChangelog, "GET", "/rest/api/3/issue/*/changelog",
        [this](const httplib::Request& request, httplib::Response& response, const PathArgs& args) {
          answerChangelog(args.at(0), request, response);
        });
  route(kComments, "GET", "/rest/api/3/issue/*/comment",
        [this](const httplib::Request& request, httplib::Response& response, const PathArgs& args) {
          answerComments(args.at(0), request, response);
        });
  setUnknownPathAnswer(FakeAnswer(404, R"({"errorMessages":["Not found."]})"));
}

FakeJira::~FakeJira() {
  stop();
}

void FakeJira::requireCredentials(std::string email, std::string token) {
  setCredentialCheck(
      [expected = core::basicAuthorization(email, token)](const httplib::Request& request) {
        return request.get_header_value("Authorization") == expected;
      },
      unauthorized());
}

void FakeJira::setTimeZone(core::Zone zone) {
  std::scoped_lock lock(mutex_);
  zone_ = std::move(zone);
}

void FakeJira::setIssues(std::vector<Json> issues) {
  std::scoped_lock lock(mutex_);
  issues_ = std::move(issues);
}

void FakeJira::setEmbeddedLimits(int histories, int comments) {
  std::scoped_lock lock(mutex_);
  embeddedHistories_ = histories;
  embeddedComments_ = comments;
}

const Json* FakeJira::find(const std::string& key) const {
  for (const Json& issue : issues_) {
    if (core::textAtOr(issue, "key", "") == key) return &issue;
  }
  return nullptr;
}

Json FakeJira::searchView(const Json& issue, const Json& fields, bool changelog) const {
  Json view = {{"id", issue.value("id", Json("10000"))}, {"key", issue.value("key", "")}};
  Json shown = Json::object();
  const Json& all = core::objectAt(issue, "fields");
  for (const Json& name : fields) {
    if (!name.is_string()) continue;
    const std::string field = name.get<std::string>();
    if (field == "comment") {
      const Json& comments = core::listAt(all, {"comment", "comments"});
      shown["comment"] = {{"comments", firstOf(comments, embeddedComments_)},
                          {"maxResults", embeddedComments_},
                          {"total", comments.size()},
                          {"startAt", 0}};
    } else if (all.contains(field)) {
      shown[field] = all[field];
    }
  }
  if (!shown.empty()) view["fields"] = std::move(shown);
  if (changelog) {
    const Json& histories = core::listAt(issue, {"changelog", "histories"});
    view["changelog"] = {{"startAt", 0},
                         {"maxResults", embeddedHistories_},
                         {"total", histories.size()},
                         {"histories", firstOf(histories, embeddedHistories_)}};
  }
  return view;
}

void FakeJira::answerSearch(const httplib::Request& request, httplib::Response& response) {
  const Json body = Json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.value("jql", Json()).is_string()) {
    return reply(badRequest("Invalid request payload. Refer to the REST API documentation and "
                            "try again."),
                 response);
  }
  const std::string jql = body["jql"].get<std::string>();
  std::scoped_lock lock(mutex_);
  std::vector<const Json*> matching;
  std::string from;
  std::string to;
  static const RE2 bounds(R"re(updated >= "([^"]*)" AND updated <= "([^"]*)")re");
  if (RE2::PartialMatch(jql, bounds, &from, &to)) {
    const auto lower = queryTime(from, zone_);
    const auto upper = queryTime(to, zone_);
    if (!lower || !upper) {
      return reply(
          badRequest("Date value '" + (lower ? to : from) + "' for field 'updated' is invalid."),
          response);
    }
    for (const Json& issue : issues_) {
      const auto updated = timeAt(issue, {"fields", "updated"});
      if (updated && *lower <= *updated && *updated <= *upper) matching.push_back(&issue);
    }
    std::stable_sort(matching.begin(), matching.end(), [](const Json* a, const Json* b) {
      return timeAt(*a, {"fields", "updated"}) < timeAt(*b, {"fields", "updated"});
    });
  } else if (jql.find("assignee = currentUser()") != std::string::npos) {
    matching = assignedToMe(jql);
  } else {
    return reply(badRequest("Unbounded JQL queries are not allowed here. Please add a search "
                            "restriction to your query."),
                 response);
  }
  std::size_t offset = 0;
  if (const auto token = body.find("nextPageToken"); token != body.end()) {
    const auto read = token->is_string() ? offsetOf(token->get<std::string>()) : std::nullopt;
    if (!read) return reply(badRequest("Invalid nextPageToken."), response);
    offset = *read;
  }
  const auto maxResults = static_cast<std::size_t>(
      std::clamp<long>(core::integerAt(body, "maxResults").value_or(50), 1, kMaxSearchResults));
  const Json& fields = core::listAt(body, "fields");
  const bool changelog = body.value("expand", Json()).is_string() &&
                         body["expand"].get<std::string>().find("changelog") != std::string::npos;

  Json answer = {{"issues", Json::array()}};
  for (std::size_t i = offset; i < matching.size() && i < offset + maxResults; ++i)
    answer["issues"].push_back(searchView(*matching[i], fields, changelog));
  if (offset + maxResults < matching.size()) {
    answer["nextPageToken"] = std::string(kTokenPrefix) + std::to_string(offset + maxResults);
  }
  sendJson(response, 200, answer);
}

std::vector<const Json*> FakeJira::assignedToMe(const std::string& jql) const {
  const bool openOnly = jql.find("statusCategory != Done") != std::string::npos;
  std::vector<const Json*> matching;
  for (const Json& issue : issues_) {
    if (core::textAt(issue, {"fields", "assignee", "accountId"}) != accountId_) continue;
    if (openOnly && core::textAt(issue, {"fields", "status", "statusCategory", "key"}) == "done") {
      continue;
    }
    matching.push_back(&issue);
  }
  if (jql.find("ORDER BY updated DESC") != std::string::npos) {
    std::stable_sort(matching.begin(), matching.end(), [](const Json* a, const Json* b) {
      return timeAt(*b, {"fields", "updated"}) < timeAt(*a, {"fields", "updated"});
    });
  }
  return matching;
}

Json FakeJira::assignedIssue(const std::string& key, const std::string& summary,
                             const std::string& updated, const std::string& status,
                             const std::string& category, int hierarchyLevel,
                             const std::optional<std::string>& categoryChanged) const {
  Json record = issue(key, summary, updated);
  Json& fields = record["fields"];
  fields["assignee"] = {{"accountId", accountId_}, {"displayName", "Mona Lisa"}};
  fields["status"] = {{"name", status},
                      {"statusCategory", {{"key", category}, {"name", category}}}};
  fields["issuetype"] = {{"name", hierarchyLevel >= 1 ? "Epic" : "Story"},
                         {"hierarchyLevel", hierarchyLevel}};
  if (categoryChanged) fields["statuscategorychangedate"] = *categoryChanged;
  return record;
}

void FakeJira::answerIssue(const std::string& key, const httplib::Request& request,
                           httplib::Response& response) {
  std::scoped_lock lock(mutex_);
  const Json* issue = find(key);
  if (!issue) {
    return reply(FakeAnswer(404, R"({"errorMessages":["Issue does not exist or you do not )"
                                 R"(have permission to see it."],"errors":{}})"),
                 response);
  }
  Json fields = Json::array();
  if (request.has_param("fields")) {
    std::string list = request.get_param_value("fields");
    for (std::size_t start = 0; start <= list.size();) {
      const std::size_t comma = std::min(list.find(',', start), list.size());
      fields.push_back(list.substr(start, comma - start));
      start = comma + 1;
    }
  } else {
    for (const auto& [name, value] : core::objectAt(*issue, "fields").items())
      fields.push_back(name);
  }
  const bool changelog = request.get_param_value("expand").find("changelog") != std::string::npos;
  sendJson(response, 200, searchView(*issue, fields, changelog));
}

void FakeJira::answerChangelog(const std::string& key, const httplib::Request& request,
                               httplib::Response& response) {
  std::scoped_lock lock(mutex_);
  const Json* issue = find(key);
  if (!issue)
    return reply(FakeAnswer(404, R"({"errorMessages":["Issue does not exist."]})"), response);
  const Json& histories = core::listAt(*issue, {"changelog", "histories"});
  auto [values, size] = pageOf(histories, request, kMaxPageResults);
  const long startAt = numberParam(request, "startAt", 0, 0);
  const bool last =
      startAt + static_cast<long>(values.size()) >= static_cast<long>(histories.size());
  Json answer = {
      {"self", url() + request.target}, {"maxResults", size}, {"startAt", startAt},
      {"total", histories.size()},      {"isLast", last},     {"values", std::move(values)}};
  if (!last) {
    answer["nextPage"] = url() + request.path + "?startAt=" + std::to_string(startAt + size) +
                         "&maxResults=" + std::to_string(size);
  }
  sendJson(response, 200, answer);
}

void FakeJira::answerComments(const std::string& key, const httplib::Request& request,
                              httplib::Response& response) {
  std::scoped_lock lock(mutex_);
  const Json* issue = find(key);
  if (!issue)
    return reply(FakeAnswer(404, R"({"errorMessages":["Issue does not exist."]})"), response);
  const Json& comments = core::listAt(*issue, {"fields", "comment", "comments"});
  auto [values, size] = pageOf(comments, request, kMaxPageResults);
  sendJson(response, 200,
           {{"startAt", numberParam(request, "startAt", 0, 0)},
            {"maxResults", size},
            {"total", comments.size()},
            {"comments", std::move(values)}});
}

}  // namespace vetrolog::test
