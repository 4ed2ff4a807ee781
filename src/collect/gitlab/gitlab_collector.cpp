#include "collect/gitlab/gitlab_collector.h"

#include <fmt/format.h>

#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "collect/event.h"
#include "collect/gitlab/gitlab_mapping.h"
#include "core/http_url.h"
#include "core/json_helpers.h"
#include "core/json_text.h"
#include "core/text.h"

namespace vetrolog::collect {
namespace {

using core::Json;

const Json kNoProject = Json::object();

core::Instant createdAt(const Json& record) {
  return core::parseServiceTime(core::textAtOr(record, "created_at", ""));
}

// A JSON list, or an empty one for an empty, malformed or other answer.
Json listOf(const core::HttpResponse& response) {
  Json body = response.json().value_or(Json::array());
  return body.is_array() ? body : Json::array();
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
      if (auto collected = gitlabEvent(element, at, project, refs_)) sink(std::move(*collected));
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
      const core::Instant at = createdAt(element.value);
      if (at < from) return;  // newest first: every further note is older
      if (!(at < to)) continue;
      if (auto review = reviewEvent(element, at, event, reviewed.iid, project, refs_))
        sink(std::move(*review));
    }
    if (notes.size() < kPageSize) return;
  }
}

}  // namespace vetrolog::collect
