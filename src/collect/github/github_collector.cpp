#include "collect/github/github_collector.h"

#include <fmt/format.h>

#include <initializer_list>
#include <string_view>
#include <utility>

#include "collect/event.h"
#include "collect/service_addresses.h"
#include "core/http_url.h"
#include "core/json_helpers.h"
#include "core/text.h"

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

CollectedEvent commitEvent(const Json& item, const TicketRefFinder& refs) {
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
  event.raw = item;
  return event;
}

// What the table of feed record types gives for one record, before the
// fields every feed event shares are filled in.
struct FeedMapping {
  std::string type;
  std::string title;
  std::optional<std::string> url;
  std::optional<std::string> detail;
  std::optional<std::string> secondText;  // looked at for the ticket key after the title
};

std::optional<FeedMapping> pullRequestMapping(const Json& payload) {
  const std::string action = core::textAtOr(payload, "action", "");
  if (!isOneOf(action, {"opened", "closed", "reopened", "ready_for_review"})) return std::nullopt;
  const Json& pr = core::objectAt(payload, "pull_request");
  std::string type = event_types::kPrPrefix + action;
  if (action == "closed")
    type = core::isTrueAt(pr, "merged") ? event_types::kPrMerged : event_types::kPrClosed;
  return FeedMapping{std::move(type), numberedTitle(pr), core::textAt(pr, "html_url"), std::nullopt,
                     core::textAt(pr, {"head", "ref"})};
}

FeedMapping reviewMapping(const Json& payload) {
  const Json& pr = core::objectAt(payload, "pull_request");
  auto url = core::textAt(payload, {"review", "html_url"});
  if (!url) url = core::textAt(pr, "html_url");
  return {event_types::kReview, numberedTitle(pr), std::move(url),
          core::textAt(payload, {"review", "state"}), core::textAt(pr, {"head", "ref"})};
}

FeedMapping reviewCommentMapping(const Json& payload) {
  const Json& pr = core::objectAt(payload, "pull_request");
  const std::string body = core::textAtOr(payload, {"comment", "body"}, "");
  return {event_types::kComment, numberedTitle(pr), core::textAt(payload, {"comment", "html_url"}),
          core::truncate(body, kDetailCharacters),
          fmt::format("{} {}", core::textAtOr(pr, {"head", "ref"}, ""), body)};
}

FeedMapping issueCommentMapping(const Json& payload) {
  const std::string body = core::textAtOr(payload, {"comment", "body"}, "");
  return {event_types::kComment, numberedTitle(core::objectAt(payload, "issue")),
          core::textAt(payload, {"comment", "html_url"}), core::truncate(body, kDetailCharacters),
          core::textAt(payload, {"comment", "body"})};
}

std::optional<FeedMapping> issueMapping(const Json& payload) {
  const std::string action = core::textAtOr(payload, "action", "");
  if (!isOneOf(action, {"opened", "closed", "reopened"})) return std::nullopt;
  const Json& issue = core::objectAt(payload, "issue");
  return FeedMapping{event_types::kIssuePrefix + action, numberedTitle(issue),
                     core::textAt(issue, "html_url"), std::nullopt, std::nullopt};
}

FeedMapping pushMapping(const Json& payload, const std::optional<std::string>& project) {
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

std::optional<FeedMapping> feedMapping(const Json& record,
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

std::optional<CollectedEvent> feedEvent(const Json& record, const core::Instant& occurredAt,
                                        const TicketRefFinder& refs) {
  const auto project = core::textAt(record, {"repo", "name"});
  auto mapping = feedMapping(record, project);
  if (!mapping) return std::nullopt;
  CollectedEvent event;
  event.source = sources::kGithub;
  event.externalId = core::idTextAt(record, "id").value_or("");
  event.type = std::move(mapping->type);
  event.occurredAt = occurredAt;
  event.ref = refs.find(mapping->title, mapping->secondText);
  event.title = std::move(mapping->title);
  event.project = project;
  event.url = std::move(mapping->url);
  event.detail = std::move(mapping->detail);
  event.raw = record;
  return event;
}

core::Instant createdAt(const Json& record) {
  return core::parseServiceTime(core::textAtOr(record, "created_at", ""));
}

}  // namespace

GitHubCollector::GitHubCollector(GitHubConfig config, TicketRefFinder refs, GitHubNotice notice)
    : config_(std::move(config)), refs_(std::move(refs)), notice_(std::move(notice)) {}

std::string GitHubCollector::source() const {
  return sources::kGithub;
}

bool GitHubCollector::isConfigured() const {
  return core::isFilled(config_.token) && core::isFilled(config_.username);
}

const core::HttpClient& GitHubCollector::client() {
  if (!client_) client_ = githubClient(config_.token, notice_);
  return *client_;
}

void GitHubCollector::collect(core::Instant from, core::Instant to, const EventSink& sink,
                              std::stop_token stop) {
  searchCommits(from, to, sink, stop);
  if (to < core::Instant::now().minusDays(kFeedHorizonDays)) return;
  loadFeed(from, stop);
  yieldFeedEvents(from, to, sink, stop);
}

void GitHubCollector::searchCommits(const core::Instant& from, const core::Instant& to,
                                    const EventSink& sink, std::stop_token stop) {
  constexpr std::string_view format = "yyyy-MM-dd'T'HH:mm:ss'Z'";
  const std::string query = fmt::format("author:{} author-date:{}..{}", config_.username,
                                        from.toUtc().format(format), to.toUtc().format(format));
  for (int page = 1; page <= kSearchPages; ++page) {
    const core::HttpResponse response = client().get(
        "/search/commits", {{"q", query}, {"per_page", kPageSize}, {"page", page}}, stop);
    const Json body = response.json().value_or(Json::object());
    const Json& items = core::listAt(body, "items");
    for (const Json& item : items) {
      throwIfStopped(stop);
      sink(commitEvent(item, refs_));
    }
    if (items.size() < kPageSize) return;
  }
}

bool GitHubCollector::feedReaches(const core::Instant& from) const {
  return !feed_.items.empty() && createdAt(feed_.items.back()) < from;
}

void GitHubCollector::loadFeed(const core::Instant& from, std::stop_token stop) {
  const std::string path =
      fmt::format("/users/{}/events", core::percentEncode(config_.username, "!*'()"));
  while (!feed_.complete && feed_.pages < kFeedPages && !feedReaches(from)) {
    // A page counts once it has been read, so that a failed request is made
    // again by the next window instead of leaving a hole in the feed.
    const int page = feed_.pages + 1;
    const core::HttpResponse response =
        client().get(path, {{"per_page", kPageSize}, {"page", page}}, stop);
    Json records = response.json().value_or(Json::array());
    if (!records.is_array()) records = Json::array();
    feed_.pages = page;
    if (records.size() < kPageSize) feed_.complete = true;
    for (Json& record : records) feed_.items.push_back(std::move(record));
  }
}

void GitHubCollector::yieldFeedEvents(const core::Instant& from, const core::Instant& to,
                                      const EventSink& sink, std::stop_token stop) const {
  for (const Json& record : feed_.items) {
    throwIfStopped(stop);
    const core::Instant at = createdAt(record);
    if (at < from || !(at < to)) continue;
    if (auto event = feedEvent(record, at, refs_)) sink(std::move(*event));
  }
}

}  // namespace vetrolog::collect
