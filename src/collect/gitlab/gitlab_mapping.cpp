#include "collect/gitlab/gitlab_mapping.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "collect/record_mapping.h"
#include "core/http_url.h"
#include "core/json_helpers.h"
#include "core/text.h"

namespace vetrolog::collect {
namespace {

using core::Json;

constexpr std::size_t kDetailCharacters = 120;

// The action name as one word: "pushed to" becomes "pushed_to".
std::string actionOf(const Json& event) {
  std::string action = core::toSnakeCase(core::textAtOr(event, "action_name", ""));
  std::replace(action.begin(), action.end(), ' ', '_');
  return action;
}

std::string iidText(const std::optional<std::int64_t>& iid) {
  return iid ? std::to_string(*iid) : std::string();
}

RecordMapping pushMapping(const Json& event, const std::optional<std::string>& web) {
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

std::optional<RecordMapping> mergeRequestMapping(const Json& event, const std::string& action,
                                                 const std::optional<std::string>& web) {
  if (action == "approved") return std::nullopt;  // the review comes from the notes
  const std::string iid = iidText(core::integerAt(event, "target_iid"));
  std::optional<std::string> url;
  if (web) url = fmt::format("{}/-/merge_requests/{}", *web, iid);
  return RecordMapping{
      action == "accepted" ? event_types::kMrMerged : event_types::kMrPrefix + action,
      fmt::format("!{} {}", iid, core::textAtOr(event, "target_title", "")), std::move(url),
      std::nullopt, std::nullopt};
}

RecordMapping issueMapping(const Json& event, const std::string& action,
                           const std::optional<std::string>& web) {
  const std::string iid = iidText(core::integerAt(event, "target_iid"));
  std::optional<std::string> url;
  if (web) url = fmt::format("{}/-/issues/{}", *web, iid);
  return {event_types::kIssuePrefix + action,
          fmt::format("#{} {}", iid, core::textAtOr(event, "target_title", "")), std::move(url),
          std::nullopt, std::nullopt};
}

RecordMapping noteMapping(const Json& event, const std::optional<std::string>& web) {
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

std::optional<RecordMapping> mappingOf(const Json& event, const std::optional<std::string>& web) {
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

std::optional<CollectedEvent> gitlabEvent(const core::JsonElement& element,
                                          const core::Instant& occurredAt, const Json& project,
                                          const TicketRefFinder& refs) {
  const Json& event = element.value;
  auto mapping = mappingOf(event, webOf(project));
  if (!mapping) return std::nullopt;
  return mappedEvent(sources::kGitlab, element, occurredAt,
                     core::textAt(project, "path_with_namespace"), std::move(*mapping), refs);
}

std::optional<std::int64_t> reviewedIid(const Json& event) {
  if (core::textAtOr(event, {"note", "noteable_type"}, "") == "MergeRequest")
    return core::integerAt(event, {"note", "noteable_iid"});
  if (core::textAtOr(event, "target_type", "") == "MergeRequest" &&
      core::textAtOr(event, "action_name", "") == "approved")
    return core::integerAt(event, "target_iid");
  return std::nullopt;
}

std::optional<CollectedEvent> reviewEvent(const core::JsonElement& element,
                                          const core::Instant& occurredAt, const Json& event,
                                          std::int64_t iid, const Json& project,
                                          const TicketRefFinder& refs) {
  const Json& note = element.value;
  if (!core::isTrueAt(note, "system") ||
      core::idTextAt(note, {"author", "id"}) != core::idTextAt(event, "author_id"))
    return std::nullopt;
  auto verdict = verdictOf(note);
  if (!verdict) return std::nullopt;
  const std::string title = core::textAtOr(event, "target_title", "");
  const std::string id = core::idTextAt(note, "id").value_or("");
  CollectedEvent review;
  review.source = sources::kGitlab;
  review.externalId = "note-" + id;
  review.type = event_types::kReview;
  review.occurredAt = occurredAt;
  review.title = fmt::format("!{} {}", iid, title);
  review.project = core::textAt(project, "path_with_namespace");
  review.ref = refs.find(title);
  if (const auto web = webOf(project))
    review.url = fmt::format("{}/-/merge_requests/{}#note_{}", *web, iid, id);
  review.detail = std::move(verdict);
  review.raw = RawRecord::asSent(std::string(element.text));
  return review;
}

}  // namespace vetrolog::collect
