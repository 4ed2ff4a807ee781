#include "collect/jira/jira_collector.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "collect/event.h"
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

// An entry of a ticket's changelog or comments, with its text as Jira sent it.
struct Entry {
  Json value;
  std::string text;
};

void append(std::vector<Entry>& entries, const std::vector<core::JsonElement>& elements) {
  for (const core::JsonElement& element : elements)
    entries.push_back({element.value, std::string(element.text)});
}

// Every entry of a ticket's own paged list (its changelog or its comments),
// read by startAt until a page says it is the last or comes back empty.
std::vector<Entry> allPages(const core::HttpClient& client, const std::string& path,
                            std::string_view listKey, int pageSize, std::stop_token stop) {
  std::vector<Entry> all;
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
std::vector<Entry> completeList(const core::HttpClient& client, const core::JsonElement& issue,
                                core::JsonPath at, std::string_view listKey,
                                const std::string& path, std::string_view pageListKey, int pageSize,
                                std::stop_token stop) {
  const Json& embedded = core::objectAt(issue.value, at);
  const Json& list = core::listAt(embedded, listKey);
  const auto total = core::integerAt(embedded, "total");
  if (total && *total > static_cast<std::int64_t>(list.size()))
    return allPages(client, path, pageListKey, pageSize, stop);
  const auto embeddedText = core::jsonTextAt(issue.text, at).value_or(std::string_view());
  std::vector<Entry> entries;
  append(entries, core::listElementsAt(embedded, embeddedText, listKey));
  return entries;
}

bool isBy(const Json& record, core::JsonPath author, const std::string& me) {
  return core::textAt(record, author) == me;
}

// The "transition" or "update" of one changelog history.
std::pair<std::string, std::string> historyChange(const Json& history) {
  std::vector<std::string> fields;
  for (const Json& item : core::listAt(history, "items")) {
    if (core::textAtOr(item, "field", "") == "status") {
      return {event_types::kTransition,
              fmt::format("{} → {}", core::textAtOr(item, "fromString", ""),
                          core::textAtOr(item, "toString", ""))};
    }
    fields.push_back(core::textAtOr(item, "field", ""));
  }
  return {event_types::kUpdate, fmt::format("Changed: {}", fmt::join(fields, ", "))};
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
  const std::string& account = *accountId_;
  const std::string key = core::textAtOr(issue.value, "key", "");
  const Json& fields = core::objectAt(issue.value, "fields");
  const std::string issuePage =
      fmt::format("{}/browse/{}", jiraBaseUrl(config_.url), core::percentEncode(key));
  const std::string issuePath = fmt::format("/rest/api/3/issue/{}", core::percentEncode(key));
  const auto inWindow = [&](const Json& record,
                            core::JsonPath path) -> std::optional<core::Instant> {
    const core::Instant at = core::parseServiceTime(core::textAtOr(record, path, ""));
    if (at < from || !(at < to)) return std::nullopt;
    return at;
  };
  const auto yield = [&](std::string type, const std::string& suffix, const core::Instant& at,
                         std::optional<std::string> detail, std::string url, RawRecord raw) {
    CollectedEvent event;
    event.source = sources::kJira;
    event.externalId = fmt::format("{}:{}", key, suffix);
    event.type = std::move(type);
    event.occurredAt = at;
    event.title = fmt::format("{}: {}", key, core::textAtOr(fields, "summary", ""));
    event.project = core::textBefore(key, "-");
    event.ref = key;
    event.url = std::move(url);
    event.detail = std::move(detail);
    event.raw = std::move(raw);
    sink(std::move(event));
  };

  if (isBy(fields, {"creator", "accountId"}, account)) {
    if (const auto at = inWindow(fields, "created"))
      yield(event_types::kIssueCreated, "created", *at, std::nullopt, issuePage, RawRecord());
  }
  for (Entry& entry : completeList(client, issue, "changelog", "histories",
                                   issuePath + "/changelog", "values", kHistoryPageSize, stop)) {
    const Json& history = entry.value;
    if (!isBy(history, {"author", "accountId"}, account)) continue;
    const auto at = inWindow(history, "created");
    if (!at) continue;
    auto [type, detail] = historyChange(history);
    yield(std::move(type), "h" + core::idTextAt(history, "id").value_or(""), *at, std::move(detail),
          issuePage, RawRecord::asSent(std::move(entry.text)));
  }
  for (Entry& entry : completeList(client, issue, {"fields", "comment"}, "comments",
                                   issuePath + "/comment", "comments", kCommentPageSize, stop)) {
    const Json& comment = entry.value;
    if (!isBy(comment, {"author", "accountId"}, account)) continue;
    const auto at = inWindow(comment, "created");
    if (!at) continue;
    const std::string id = core::idTextAt(comment, "id").value_or("");
    yield(event_types::kComment, "c" + id, *at, std::nullopt,
          fmt::format("{}?focusedCommentId={}", issuePage, core::percentEncode(id)),
          RawRecord::asSent(std::move(entry.text)));
  }
}

}  // namespace vetrolog::collect
