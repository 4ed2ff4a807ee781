#include "collect/gitlab/gitlab_collector.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>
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

constexpr std::size_t kDetailCharacters = 120;

const Json kNoProject = Json::object();

core::Instant createdAt(const Json& record) {
  return core::parseServiceTime(core::textAtOr(record, "created_at", ""));
}

// A JSON list, or an empty one for an empty, malformed or other answer.
Json listOf(const core::HttpResponse& response) {
  Json body = response.json().value_or(Json::array());
  return body.is_array() ? body : Json::array();
}

// The action name as one word: "pushed to" becomes "pushed_to".
std::string actionOf(const Json& event) {
  std::string action = core::toSnakeCase(core::textAtOr(event, "action_name", ""));
  std::replace(action.begin(), action.end(), ' ', '_');
  return action;
}

std::string iidText(const std::optional<std::int64_t>& iid) {
  return iid ? std::to_string(*iid) : std::string();
}

// The merge request whose notes may hold the user's review: the one a
// comment was made on, or the one the event approved.
std::optional<std::int64_t> reviewedIid(const Json& event) {
  if (core::textAtOr(event, {"note", "noteable_type"}, "") == "MergeRequest")
    return core::integerAt(event, {"note", "noteable_iid"});
  if (core::textAtOr(event, "target_type", "") == "MergeRequest" &&
      core::textAtOr(event, "action_name", "") == "approved")
    return core::integerAt(event, "target_iid");
  return std::nullopt;
}

// What the mapping table gives for one event, before the fields every
// GitLab event shares are filled in.
struct Mapping {
  std::string type;
  std::string title;
  std::optional<std::string> url;
  std::optional<std::string> detail;
  std::optional<std::string> secondText;  // looked at for the ticket key after the title
};

Mapping pushMapping(const Json& event, const std::optional<std::string>& web) {
  const Json& push = core::objectAt(event, "push_data");
  const auto ref = core::textAt(push, "ref");
  const std::int64_t count = core::integerAt(push, "commit_count").value_or(0);
  const bool removed =
      core::textAtOr(event, "action_name", "").find("removed") != std::string::npos;
  std::string title = core::textAtOr(push, "commit_title", "");
  if (title.empty())
    title = fmt::format("{} {}", removed ? "Deleted" : "Pushed to", ref.value_or(""));
  std::optional<std::string> url = web;
  // Branch names may hold characters that would end a path ("#", "?").
  if (web && ref) url = fmt::format("{}/-/commits/{}", *web, core::percentEncode(*ref, "/"));
  std::optional<std::string> detail = ref;
  if (count != 0) detail = fmt::format("{} commit(s) on {}", count, ref.value_or(""));
  return {event_types::kPush, std::move(title), std::move(url), std::move(detail), ref};
}

std::optional<Mapping> mergeRequestMapping(const Json& event, const std::string& action,
                                           const std::optional<std::string>& web) {
  if (action == "approved") return std::nullopt;  // the review comes from the notes
  const std::string iid = iidText(core::integerAt(event, "target_iid"));
  std::optional<std::string> url;
  if (web) url = fmt::format("{}/-/merge_requests/{}", *web, iid);
  return Mapping{action == "accepted" ? event_types::kMrMerged : event_types::kMrPrefix + action,
                 fmt::format("!{} {}", iid, core::textAtOr(event, "target_title", "")),
                 std::move(url), std::nullopt, std::nullopt};
}

Mapping issueMapping(const Json& event, const std::string& action,
                     const std::optional<std::string>& web) {
  const std::string iid = iidText(core::integerAt(event, "target_iid"));
  std::optional<std::string> url;
  if (web) url = fmt::format("{}/-/issues/{}", *web, iid);
  return {event_types::kIssuePrefix + action,
          fmt::format("#{} {}", iid, core::textAtOr(event, "target_title", "")), std::move(url),
          std::nullopt, std::nullopt};
}

Mapping noteMapping(const Json& event, const std::optional<std::string>& web) {
  const Json& note = core::objectAt(event, "note");
  const bool onMergeRequest = core::textAtOr(note, "noteable_type", "") == "MergeRequest";
  const std::string_view sigil = onMergeRequest ? "!" : "#";
  const std::string_view kind = onMergeRequest ? "merge_requests" : "issues";
  auto noteIid = core::integerAt(note, "noteable_iid");
  if (!noteIid) noteIid = core::integerAt(event, "target_iid");
  const std::string targetTitle = core::textAtOr(event, "target_title", "");
  std::string title = noteIid ? fmt::format("{}{} {}", sigil, *noteIid, targetTitle) : targetTitle;
  std::optional<std::string> url;
  if (web && noteIid) {
    url = fmt::format("{}/-/{}/{}#note_{}", *web, kind, *noteIid,
                      core::idTextAt(note, "id").value_or(""));
  }
  const auto body = core::textAt(note, "body");
  return {event_types::kComment, std::move(title), std::move(url),
          core::truncate(body.value_or(""), kDetailCharacters), body};
}

std::optional<Mapping> mappingOf(const Json& event, const std::optional<std::string>& web) {
  if (const Json* push = core::findAt(event, "push_data");
      push && push->is_object() && !push->empty())
    return pushMapping(event, web);
  const std::string action = actionOf(event);
  const std::string target = core::textAtOr(event, "target_type", "");
  if (target == "MergeRequest") return mergeRequestMapping(event, action, web);
  if (target == "Issue") return issueMapping(event, action, web);
  if (target == "Note" || target == "DiffNote" || target == "DiscussionNote")
    return noteMapping(event, web);
  return std::nullopt;
}

std::optional<std::string> webOf(const Json& project) {
  return core::textAt(project, "web_url");
}

// The verdict of a review note, or none for any other note.
std::optional<std::string> verdictOf(const Json& note) {
  const std::string body = core::textAtOr(note, "body", "");
  if (core::startsWithIgnoringCase(body, "requested changes")) return "changes_requested";
  if (core::startsWithIgnoringCase(body, "approved this merge request")) return "approved";
  return std::nullopt;
}

}  // namespace

GitLabCollector::GitLabCollector(GitLabConfig config, TicketRefFinder refs)
    : config_(std::move(config)), refs_(std::move(refs)) {}

std::string GitLabCollector::source() const {
  return sources::kGitlab;
}

bool GitLabCollector::isConfigured() const {
  return core::isFilled(config_.token) && core::isFilled(config_.url);
}

const Json& GitLabCollector::project(const core::HttpClient& client, std::int64_t id,
                                     std::stop_token stop) {
  if (const auto cached = projects_.find(id); cached != projects_.end()) return cached->second;
  Json record =
      client.get(fmt::format("/projects/{}", id), {}, stop).json().value_or(Json::object());
  if (!record.is_object()) record = Json::object();
  return projects_.emplace(id, std::move(record)).first->second;
}

const Json& GitLabCollector::projectOf(const core::HttpClient& client, const Json& event,
                                       std::stop_token stop) {
  const auto id = core::integerAt(event, "project_id");
  return id ? project(client, *id, stop) : kNoProject;
}

void GitLabCollector::collect(core::Instant from, core::Instant to, const EventSink& sink,
                              std::stop_token stop) {
  const core::HttpClient client = gitlabClient(config_);
  // GitLab's dates are whole days and exclusive: ask one day wider at each
  // end and apply the exact window to each event.
  const std::string after = from.toUtc().minusDays(1).format("yyyy-MM-dd");
  const std::string before = to.toUtc().plusDays(1).format("yyyy-MM-dd");

  std::vector<Reviewed> reviewed;
  std::set<std::string> reviewedKeys;
  for (int page = 1; page <= kEventPages; ++page) {
    const core::HttpResponse response = client.get("/events",
                                                   {{"after", after},
                                                    {"before", before},
                                                    {"per_page", kPageSize},
                                                    {"page", page},
                                                    {"sort", "asc"}},
                                                   stop);
    const Json events = listOf(response);
    for (const core::JsonElement& element : core::listElements(events, response.body)) {
      throwIfStopped(stop);
      const Json& event = element.value;
      const core::Instant at = createdAt(event);
      if (at < from || !(at < to)) continue;
      if (const auto iid = reviewedIid(event)) {
        const std::string key =
            fmt::format("{}:{}", core::idTextAt(event, "project_id").value_or(""), *iid);
        if (reviewedKeys.insert(key).second) reviewed.push_back({event, *iid});
      }
      const Json& project = projectOf(client, event, stop);
      auto mapping = mappingOf(event, webOf(project));
      if (!mapping) continue;
      CollectedEvent collected;
      collected.source = sources::kGitlab;
      collected.externalId = core::idTextAt(event, "id").value_or("");
      collected.type = std::move(mapping->type);
      collected.occurredAt = at;
      collected.ref = refs_.find(mapping->title, mapping->secondText);
      collected.title = std::move(mapping->title);
      collected.project = core::textAt(project, "path_with_namespace");
      collected.url = std::move(mapping->url);
      collected.detail = std::move(mapping->detail);
      collected.raw = RawRecord::asSent(std::string(element.text));
      sink(std::move(collected));
    }
    if (events.size() < kPageSize) break;
  }
  for (const Reviewed& merge : reviewed) yieldReviews(client, merge, from, to, sink, stop);
}

void GitLabCollector::yieldReviews(const core::HttpClient& client, const Reviewed& reviewed,
                                   const core::Instant& from, const core::Instant& to,
                                   const EventSink& sink, std::stop_token stop) {
  const Json& event = reviewed.event;
  const auto projectId = core::idTextAt(event, "project_id");
  if (!projectId) return;
  const Json& project = projectOf(client, event, stop);
  const auto web = webOf(project);
  const std::string title = core::textAtOr(event, "target_title", "");
  const auto author = core::idTextAt(event, "author_id");
  const std::string path = fmt::format("/projects/{}/merge_requests/{}/notes",
                                       core::percentEncode(*projectId), reviewed.iid);
  for (int page = 1; page <= kNotePages; ++page) {
    core::HttpResponse response;
    try {
      response = client.get(
          path,
          {{"sort", "desc"}, {"order_by", "created_at"}, {"per_page", kPageSize}, {"page", page}},
          stop);
    } catch (const core::HttpError&) {
      return;  // a merge request we cannot read gives no review; the window goes on
    }
    const Json notes = listOf(response);
    for (const core::JsonElement& element : core::listElements(notes, response.body)) {
      throwIfStopped(stop);
      const Json& note = element.value;
      const core::Instant at = createdAt(note);
      if (at < from) return;  // newest first: every further note is older
      if (!(at < to) || !core::isTrueAt(note, "system") ||
          core::idTextAt(note, {"author", "id"}) != author)
        continue;
      auto verdict = verdictOf(note);
      if (!verdict) continue;
      const std::string id = core::idTextAt(note, "id").value_or("");
      CollectedEvent review;
      review.source = sources::kGitlab;
      review.externalId = "note-" + id;
      review.type = event_types::kReview;
      review.occurredAt = at;
      review.title = fmt::format("!{} {}", reviewed.iid, title);
      review.project = core::textAt(project, "path_with_namespace");
      review.ref = refs_.find(title);
      if (web) review.url = fmt::format("{}/-/merge_requests/{}#note_{}", *web, reviewed.iid, id);
      review.detail = std::move(verdict);
      review.raw = RawRecord::asSent(std::string(element.text));
      sink(std::move(review));
    }
    if (notes.size() < kPageSize) return;
  }
}

}  // namespace vetrolog::collect
