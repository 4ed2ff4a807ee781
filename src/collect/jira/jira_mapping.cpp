/*
 * Turns one ticket with its changelog and comment entries into events for the sink: the creation
 * first, then the histories, then the comments, each list in the order given. A record must pass
 * two tests, its author and then its time. The order matters because only the time test parses a
 * date, so an unreadable date on someone else's entry does not stop the ticket.
 */
#include "collect/jira/jira_mapping.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <optional>
#include <utility>
#include <vector>

#include "collect/event.h"
#include "core/http_url.h"
#include "core/json_helpers.h"
#include "core/text.h"

namespace vetrolog::collect {
namespace {

using core::Json;

bool isBy(const Json& record, core::JsonPath author, const std::string& me) {
  return core::textAt(record, author) == me;
}

// The "transition" or "update" of one changelog history.
std::pair<std::string, std::string> historyChange(const Json& history) {
  std::vector<std::string> fields;
  for (const Json& item : core::listAt(history, "items")) {
    // A status item decides the whole history: with items assignee and status (Open to Done) the
    // result is a transition "Open → Done", and the assignee change is not mentioned.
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

void yieldJiraIssueEvents(const Json& issue, const std::vector<JiraEntry>& histories,
                          const std::vector<JiraEntry>& comments, const JiraScope& scope,
                          const EventSink& sink) {
  const std::string& account = scope.accountId;
  const std::string key = core::textAtOr(issue, "key", "");
  const Json& fields = core::objectAt(issue, "fields");
  const std::string issuePage =
      fmt::format("{}/browse/{}", scope.siteUrl, core::percentEncode(key));
  const auto inWindow = [&](const Json& record,
                            core::JsonPath path) -> std::optional<core::Instant> {
    const core::Instant at = core::parseServiceTime(core::textAtOr(record, path, ""));
    // The end is exclusive, so a record stamped exactly `to` falls to the window that starts there
    // and is not reported by both.
    if (at < scope.from || !(at < scope.to)) return std::nullopt;
    return at;
  };
  const auto yield = [&](std::string type, const std::string& suffix, const core::Instant& at,
                         std::optional<std::string> detail, std::string url, RawRecord raw) {
    CollectedEvent event;
    event.source = sources::kJira;
    // The suffix keeps ids apart within a ticket: history 12 and comment 12 of ABC-7 become
    // "ABC-7:h12" and "ABC-7:c12", and the creation "ABC-7:created".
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
  for (const JiraEntry& entry : histories) {
    const Json& history = entry.value;
    if (!isBy(history, {"author", "accountId"}, account)) continue;
    const auto at = inWindow(history, "created");
    if (!at) continue;
    auto [type, detail] = historyChange(history);
    yield(std::move(type), "h" + core::idTextAt(history, "id").value_or(""), *at, std::move(detail),
          issuePage, RawRecord::asSent(entry.text));
  }
  for (const JiraEntry& entry : comments) {
    const Json& comment = entry.value;
    if (!isBy(comment, {"author", "accountId"}, account)) continue;
    // Only the creation time counts: a comment written before the window and edited within it
    // yields no event.
    const auto at = inWindow(comment, "created");
    if (!at) continue;
    const std::string id = core::idTextAt(comment, "id").value_or("");
    yield(event_types::kComment, "c" + id, *at, std::nullopt,
          fmt::format("{}?focusedCommentId={}", issuePage, core::percentEncode(id)),
          RawRecord::asSent(entry.text));
  }
}

}  // namespace vetrolog::collect
