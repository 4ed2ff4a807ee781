#include "collect/jira/jira_collector.h"

#include <fmt/format.h>

#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "collect/jira/jira_mapping.h"
#include "core/http_url.h"
#include "core/json_helpers.h"
#include "core/json_text.h"
#include "core/text.h"

namespace vetrolog::collect {
namespace {

using core::Json;

std::string searchQuery(const std::string& a, const std::string& b) {
  return fmt::format(
      "updated >= \"{}\" AND updated <= \"{}\" AND (assignee = currentUser() OR assignee was "
      "currentUser() OR reporter = currentUser() OR creator = currentUser() OR watcher = "
      "currentUser()) ORDER BY updated ASC",
      a, b);
}

void append(std::vector<JiraEntry>& entries, const std::vector<core::JsonElement>& elements) {
  for (const core::JsonElement& element : elements)
    entries.push_back({element.value, std::string(element.text)});
}

// Every entry of a ticket's own paged list (its changelog or its comments),
// read by startAt until a page says it is the last or comes back empty.
std::vector<JiraEntry> allPages(const core::HttpClient& client, const std::string& path,
                                std::string_view listKey, int pageSize, std::stop_token stop) {
  std::vector<JiraEntry> all;
  std::int64_t startAt = 0;
  while (true) {
    const core::HttpResponse response =
        client.get(path, {{"startAt", startAt}, {"maxResults", pageSize}}, stop);
    const Json page = response.json().value_or(Json::object());
    const auto entries = core::listElementsAt(page, response.body, listKey);
    append(all, entries);
    startAt += static_cast<std::int64_t>(entries.size());
    const auto total = core::integerAt(page, "total");
    if (entries.empty() || core::isTrueAt(page, "isLast") || (total && startAt >= *total))
      return all;
  }
}

// A list that a search answer carries as {total, `listKey`: [...]} at `at` in
// the issue: as it came when it is complete, otherwise read in full from the
// ticket's page.
std::vector<JiraEntry> completeList(const core::HttpClient& client, const core::JsonElement& issue,
                                    core::JsonPath at, std::string_view listKey,
                                    const std::string& path, std::string_view pageListKey,
                                    int pageSize, std::stop_token stop) {
  const Json& embedded = core::objectAt(issue.value, at);
  const Json& list = core::listAt(embedded, listKey);
  const auto total = core::integerAt(embedded, "total");
  if (total && *total > static_cast<std::int64_t>(list.size()))
    return allPages(client, path, pageListKey, pageSize, stop);
  const auto embeddedText = core::jsonTextAt(issue.text, at).value_or(std::string_view());
  std::vector<JiraEntry> entries;
  append(entries, core::listElementsAt(embedded, embeddedText, listKey));
  return entries;
}

}  // namespace

JiraCollector::JiraCollector(JiraConfig config, std::string timezone)
    : config_(std::move(config)), timezone_(std::move(timezone)) {}

std::string JiraCollector::source() const {
  return sources::kJira;
}

bool JiraCollector::isConfigured() const {
  return core::isFilled(config_.url) && core::isFilled(config_.email) &&
         core::isFilled(config_.token);
}

const std::string& JiraCollector::me(std::stop_token stop) {
  if (!accountId_) {
    const Json account =
        jiraClient(config_).get("/rest/api/3/myself", {}, stop).json().value_or(Json::object());
    if (auto id = core::textAt(account, "accountId"); id && !id->empty())
      accountId_ = std::move(id);
  }
  if (!accountId_) {
    throw std::runtime_error("Jira did not say who the API token belongs to (/rest/api/3/myself).");
  }
  return *accountId_;
}

void JiraCollector::collect(core::Instant from, core::Instant to, const EventSink& sink,
                            std::stop_token stop) {
  me(stop);
  const core::HttpClient client = jiraClient(config_);
  // Jira reads the query's times in minutes; the exact bounds are applied
  // to each timestamp below.
  const core::Zone zone = core::settingZone(timezone_);
  constexpr std::string_view format = "yyyy/MM/dd HH:mm";
  Json body = {
      {"jql", searchQuery(from.toZone(zone).format(format), to.toZone(zone).format(format))},
      {"maxResults", kSearchPageSize},
      {"fields", {"summary", "created", "creator", "comment"}},
      {"expand", "changelog"}};
  while (true) {
    const core::HttpResponse response = client.post("/rest/api/3/search/jql", body, stop);
    const Json page = response.json().value_or(Json::object());
    for (const core::JsonElement& issue : core::listElementsAt(page, response.body, "issues")) {
      throwIfStopped(stop);
      yieldIssueEvents(client, issue, from, to, sink, stop);
    }
    const std::string token = core::textAtOr(page, "nextPageToken", "");
    if (token.empty()) return;
    body["nextPageToken"] = token;
  }
}

void JiraCollector::yieldIssueEvents(const core::HttpClient& client, const core::JsonElement& issue,
                                     const core::Instant& from, const core::Instant& to,
                                     const EventSink& sink, std::stop_token stop) {
  const std::string issuePath = fmt::format(
      "/rest/api/3/issue/{}", core::percentEncode(core::textAtOr(issue.value, "key", "")));
  const std::vector<JiraEntry> histories =
      completeList(client, issue, "changelog", "histories", issuePath + "/changelog", "values",
                   kHistoryPageSize, stop);
  const std::vector<JiraEntry> comments =
      completeList(client, issue, {"fields", "comment"}, "comments", issuePath + "/comment",
                   "comments", kCommentPageSize, stop);
  yieldJiraIssueEvents(issue.value, histories, comments,
                       {*accountId_, jiraBaseUrl(config_.url), from, to}, sink);
}

}  // namespace vetrolog::collect
