#include "collect/github/github_mapping.h"

#include <fmt/format.h>

#include <initializer_list>
#include <string_view>
#include <utility>

#include "collect/record_mapping.h"
#include "collect/service_addresses.h"
#include "core/http_url.h"
#include "core/json_helpers.h"
#include "core/text.h"
#include "core/time.h"

namespace vetrolog::collect {
namespace {

using core::Json;

constexpr std::size_t kDetailCharacters = 120;

bool isOneOf(std::string_view value, std::initializer_list<std::string_view> choices) {
  for (const std::string_view choice : choices) {
    if (value == choice) return true;
  }
  return false;
}

// "#{number} {title}" of a pull request or an issue.
std::string numberedTitle(const Json& item) {
  return fmt::format("#{} {}", core::idTextAt(item, "number").value_or(""),
                     core::textAtOr(item, "title", ""));
}

// The first line of a commit message, or all of it.
std::string firstLine(std::string_view message) {
  return std::string(message.substr(0, message.find_first_of("\r\n")));
}

std::optional<RecordMapping> pullRequestMapping(const Json& payload) {
  const std::string action = core::textAtOr(payload, "action", "");
  if (!isOneOf(action, {"opened", "closed", "reopened", "ready_for_review"})) return std::nullopt;
  const Json& pr = core::objectAt(payload, "pull_request");
  std::string type = event_types::kPrPrefix + action;
  if (action == "closed")
    type = core::isTrueAt(pr, "merged") ? event_types::kPrMerged : event_types::kPrClosed;
  return RecordMapping{std::move(type), numberedTitle(pr), core::textAt(pr, "html_url"),
                       std::nullopt, core::textAt(pr, {"head", "ref"})};
}

RecordMapping reviewMapping(const Json& payload) {
  const Json& pr = core::objectAt(payload, "pull_request");
  auto url = core::textAt(payload, {"review", "html_url"});
  if (!url) url = core::textAt(pr, "html_url");
  return {event_types::kReview, numberedTitle(pr), std::move(url),
          core::textAt(payload, {"review", "state"}), core::textAt(pr, {"head", "ref"})};
}

RecordMapping reviewCommentMapping(const Json& payload) {
  const Json& pr = core::objectAt(payload, "pull_request");
  const std::string body = core::textAtOr(payload, {"comment", "body"}, "");
  return {event_types::kComment, numberedTitle(pr), core::textAt(payload, {"comment", "html_url"}),
          core::truncate(body, kDetailCharacters),
          fmt::format("{} {}", core::textAtOr(pr, {"head", "ref"}, ""), body)};
}

RecordMapping issueCommentMapping(const Json& payload) {
  const std::string body = core::textAtOr(payload, {"comment", "body"}, "");
  return {event_types::kComment, numberedTitle(core::objectAt(payload, "issue")),
          core::textAt(payload, {"comment", "html_url"}), core::truncate(body, kDetailCharacters),
          core::textAt(payload, {"comment", "body"})};
}

std::optional<RecordMapping> issueMapping(const Json& payload) {
  const std::string action = core::textAtOr(payload, "action", "");
  if (!isOneOf(action, {"opened", "closed", "reopened"})) return std::nullopt;
  const Json& issue = core::objectAt(payload, "issue");
  return RecordMapping{event_types::kIssuePrefix + action, numberedTitle(issue),
                       core::textAt(issue, "html_url"), std::nullopt, std::nullopt};
}

RecordMapping pushMapping(const Json& payload, const std::optional<std::string>& project) {
  const std::string branch = core::textAfter(core::textAtOr(payload, "ref", ""), "refs/heads/");
  std::optional<std::string> url;
  if (project) {
    std::string web = githubWebUrl();
    while (web.ends_with('/')) web.pop_back();
    // Branch names may hold characters that would end a path ("#", "?").
    url = fmt::format("{}/{}/tree/{}", web, core::percentEncode(*project, "/"),
                      core::percentEncode(branch, "/"));
  }
  return {event_types::kPush, "Pushed to " + branch, std::move(url), std::nullopt, branch};
}

std::optional<RecordMapping> feedMapping(const Json& record,
                                         const std::optional<std::string>& project) {
  const std::string type = core::textAtOr(record, "type", "");
  const Json& payload = core::objectAt(record, "payload");
  if (type == "PullRequestEvent") return pullRequestMapping(payload);
  if (type == "PullRequestReviewEvent") return reviewMapping(payload);
  if (type == "PullRequestReviewCommentEvent") return reviewCommentMapping(payload);
  if (type == "IssueCommentEvent") return issueCommentMapping(payload);
  if (type == "IssuesEvent") return issueMapping(payload);
  if (type == "PushEvent") return pushMapping(payload, project);
  return std::nullopt;
}

}  // namespace

CollectedEvent commitEvent(const core::JsonElement& element, const TicketRefFinder& refs) {
  const Json& item = element.value;
  const std::string message = core::textAtOr(item, {"commit", "message"}, "");
  CollectedEvent event;
  event.source = sources::kGithub;
  event.externalId = core::idTextAt(item, "sha").value_or("");
  event.type = event_types::kCommit;
  event.occurredAt = core::parseServiceTime(core::textAtOr(item, {"commit", "author", "date"}, ""));
  event.title = firstLine(message);
  event.project = core::textAt(item, {"repository", "full_name"});
  event.ref = refs.find(message);
  event.url = core::textAt(item, "html_url");
  event.raw = RawRecord::asSent(std::string(element.text));
  return event;
}

std::optional<CollectedEvent> feedEvent(const core::JsonElement& element,
                                        const core::Instant& occurredAt,
                                        const TicketRefFinder& refs) {
  const Json& record = element.value;
  const auto project = core::textAt(record, {"repo", "name"});
  auto mapping = feedMapping(record, project);
  if (!mapping) return std::nullopt;
  return mappedEvent(sources::kGithub, element, occurredAt, project, std::move(*mapping), refs);
}

}  // namespace vetrolog::collect
