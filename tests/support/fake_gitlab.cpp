#include "support/fake_gitlab.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "core/json_helpers.h"
#include "core/service_time.h"
#include "core/text.h"

namespace vetrolog::test {
namespace {

using Json = nlohmann::json;

// The UTC calendar date of a GitLab time, "yyyy-MM-dd"; none when unreadable.
std::optional<std::string> utcDate(const Json& record) {
  try {
    return core::parseServiceTime(core::textAtOr(record, "created_at", ""))
        .toUtc()
        .format("yyyy-MM-dd");
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

std::optional<core::TimePoint> createdAt(const Json& record) {
  try {
    return core::parseServiceTime(core::textAtOr(record, "created_at", "")).point();
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

bool isDate(const std::string& text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i != 4 && i != 7 && (text[i] < '0' || text[i] > '9')) return false;
  }
  return true;
}

std::optional<std::int64_t> idOf(const std::string& segment) {
  try {
    std::size_t used = 0;
    const long long value = std::stoll(segment, &used);
    if (used == segment.size()) return value;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// Sorted by `created_at`, each time read once; unreadable ones count as oldest.
void sortByCreation(std::vector<Json>& items, bool ascending) {
  std::vector<std::pair<core::TimePoint, Json>> keyed;
  for (Json& item : items)
    keyed.emplace_back(createdAt(item).value_or(core::TimePoint{}), std::move(item));
  std::stable_sort(keyed.begin(), keyed.end(), [ascending](const auto& a, const auto& b) {
    return ascending ? a.first < b.first : b.first < a.first;
  });
  items.clear();
  for (auto& [at, item] : keyed) items.push_back(std::move(item));
}

}  // namespace

FakeAnswer FakeGitLab::unauthorized() {
  return FakeAnswer(401, R"({"message":"401 Unauthorized"})");
}

FakeAnswer FakeGitLab::notFound(std::string what) {
  return FakeAnswer(
      404, Json{{"message", what.empty() ? "404 Not found" : "404 " + what + " Not Found"}}.dump());
}

FakeAnswer FakeGitLab::rateLimited(int retryAfterSeconds) {
  return FakeAnswer(429, "Retry later", "text/plain")
      .withHeader("Retry-After", std::to_string(retryAfterSeconds))
      .withHeader("RateLimit-Remaining", "0");
}

FakeAnswer FakeGitLab::malformedJson() {
  return FakeAnswer(200, R"([{"id": 1, "created_at": )");
}

FakeGitLab::FakeGitLab(FakeHttpServer::Connections connections) : FakeService(connections) {
  route(kUser, "GET", "/api/v4/user",
        [this](const httplib::Request&, httplib::Response& response, const PathArgs&) {
          std::scoped_lock lock(mutex_);
          sendJson(response, 200, user_);
        });
  route(kEvents, "GET", "/api/v4/events",
        [this](const httplib::Request& request, httplib::Response& response, const PathArgs&) {
          answerEvents(request, response);
        });
  route(kProject, "GET", "/api/v4/projects/*",
        [this](const httplib::Request&, httplib::Response& response, const PathArgs& args) {
          std::scoped_lock lock(mutex_);
          const auto id = idOf(args.at(0));
          const auto found = id ? projects_.find(*id) : projects_.end();
          if (found == projects_.end()) return reply(notFound("Project"), response);
          sendJson(response, 200, found->second);
        });
  route(kNotes, "GET", "/api/v4/projects/*/merge_requests/*/notes",
        [this](const httplib::Request& request, httplib::Response& response, const PathArgs& args) {
          std::vector<Json> notes;
          {
            std::scoped_lock lock(mutex_);
            const auto project = idOf(args.at(0));
            const auto iid = idOf(args.at(1));
            if (!project || projects_.find(*project) == projects_.end())
              return reply(notFound("Project"), response);
            const auto found = iid ? notes_.find({*project, *iid}) : notes_.end();
            if (found == notes_.end()) return reply(notFound(), response);
            notes = found->second;
          }
          sortByCreation(notes, request.get_param_value("sort") == "asc");
          sendPage(request, response, notes);
        });
  route(kMergeRequests, "GET", "/api/v4/merge_requests",
        [this](const httplib::Request& request, httplib::Response& response, const PathArgs&) {
          answerMergeRequests(request, response);
        });
  route(kMergeRequest, "GET", "/api/v4/projects/*/merge_requests/*",
        [this](const httplib::Request&, httplib::Response& response, const PathArgs& args) {
          std::scoped_lock lock(mutex_);
          const Json* found = findMergeRequest(args.at(0), args.at(1));
          if (!found) return reply(notFound(), response);
          sendJson(response, 200, *found);
        });
  route(kApprovals, "GET", "/api/v4/projects/*/merge_requests/*/approvals",
        [this](const httplib::Request&, httplib::Response& response, const PathArgs& args) {
          std::scoped_lock lock(mutex_);
          const Json* found = findMergeRequest(args.at(0), args.at(1));
          if (!found) return reply(notFound(), response);
          const auto approvals = approvals_.find(
              {found->value("project_id", std::int64_t{0}), found->value("iid", std::int64_t{0})});
          const Json approvedBy =
              approvals == approvals_.end() ? Json::array() : Json(approvals->second);
          sendJson(response, 200,
                   {{"id", found->value("id", 0)},
                    {"iid", found->value("iid", 0)},
                    {"project_id", found->value("project_id", 0)},
                    {"approved", !approvedBy.empty()},
                    {"approved_by", approvedBy}});
        });
  setUnknownPathAnswer(FakeAnswer(404, R"({"error":"404 Not Found"})"));
  user_ = {{"id", 7}, {"username", "mona"}, {"name", "Mona Lisa"}};
}

FakeGitLab::~FakeGitLab() {
  stop();
}

void FakeGitLab::requireToken(std::string token) {
  setCredentialCheck(
      [token = std::move(token)](const httplib::Request& request) {
        return request.get_header_value("PRIVATE-TOKEN") == token;
      },
      unauthorized());
}

void FakeGitLab::setUser(Json user) {
  std::scoped_lock lock(mutex_);
  user_ = std::move(user);
}

void FakeGitLab::setEvents(std::vector<Json> events) {
  sortByCreation(events, true);
  std::vector<Dated> dated;
  for (Json& event : events) {
    // GitLab's times are always readable; one that is not never matches a date.
    dated.push_back({utcDate(event).value_or(""), std::move(event)});
  }
  std::scoped_lock lock(mutex_);
  events_ = std::move(dated);
}

void FakeGitLab::setProject(std::int64_t id, Json project) {
  std::scoped_lock lock(mutex_);
  projects_[id] = std::move(project);
}

void FakeGitLab::setNotes(std::int64_t projectId, std::int64_t iid, std::vector<Json> notes) {
  std::scoped_lock lock(mutex_);
  notes_[{projectId, iid}] = std::move(notes);
}

void FakeGitLab::setMergeRequests(std::vector<Json> requests) {
  std::scoped_lock lock(mutex_);
  mergeRequests_ = std::move(requests);
}

void FakeGitLab::setApprovals(std::int64_t projectId, std::int64_t iid,
                              std::vector<Json> approvedBy) {
  std::scoped_lock lock(mutex_);
  approvals_[{projectId, iid}] = std::move(approvedBy);
}

Json FakeGitLab::mergeRequest(std::int64_t projectId, std::int64_t iid, const std::string& title,
                              const Json& author, const std::string& createdAt) {
  return {
      {"id", projectId * 1000 + iid},
      {"iid", iid},
      {"project_id", projectId},
      {"title", title},
      {"state", "opened"},
      {"draft", false},
      {"has_conflicts", false},
      {"detailed_merge_status", "mergeable"},
      {"author", author},
      {"reviewers", Json::array()},
      {"source_branch", "feature-" + std::to_string(iid)},
      {"created_at", createdAt},
      {"updated_at", createdAt},
      {"web_url", "https://gitlab.example/p" + std::to_string(projectId) + "/-/merge_requests/" +
                      std::to_string(iid)},
      {"references", {{"full", "grp/p" + std::to_string(projectId) + "!" + std::to_string(iid)}}},
      {"head_pipeline", nullptr}};
}

const Json* FakeGitLab::findMergeRequest(const std::string& project, const std::string& iid) const {
  const auto projectId = idOf(project);
  const auto number = idOf(iid);
  if (!projectId || !number) return nullptr;
  for (const Json& request : mergeRequests_) {
    if (request.value("project_id", std::int64_t{-1}) == *projectId &&
        request.value("iid", std::int64_t{-1}) == *number) {
      return &request;
    }
  }
  return nullptr;
}

void FakeGitLab::answerMergeRequests(const httplib::Request& request, httplib::Response& response) {
  const std::string scope =
      request.has_param("scope") ? request.get_param_value("scope") : "created_by_me";
  const std::string state = request.has_param("state") ? request.get_param_value("state") : "all";
  if (scope != "created_by_me" && scope != "assigned_to_me" && scope != "all") {
    return sendJson(response, 400, {{"error", "scope does not have a valid value"}});
  }
  std::vector<Json> matching;
  {
    std::scoped_lock lock(mutex_);
    const Json myId = user_.value("id", Json());
    for (const Json& item : mergeRequests_) {
      if (state != "all" && item.value("state", "") != state) continue;
      if (scope == "created_by_me" && core::objectAt(item, "author").value("id", Json()) != myId)
        continue;
      if (request.has_param("author_id") &&
          core::idTextAt(item, {"author", "id"}) != request.get_param_value("author_id"))
        continue;
      if (request.has_param("reviewer_username")) {
        const std::string wanted = request.get_param_value("reviewer_username");
        const Json& reviewers = core::listAt(item, "reviewers");
        if (std::none_of(reviewers.begin(), reviewers.end(), [&](const Json& reviewer) {
              return core::textAt(reviewer, "username") == wanted;
            }))
          continue;
      }
      Json listed = item;
      listed.erase("head_pipeline");
      matching.push_back(std::move(listed));
    }
  }
  sortByCreation(matching, request.get_param_value("sort") == "asc");
  sendPage(request, response, matching);
}

void FakeGitLab::sendPage(const httplib::Request& request, httplib::Response& response,
                          const std::vector<Json>& items) {
  std::vector<const Json*> pointers;
  for (const Json& item : items) pointers.push_back(&item);
  sendPage(request, response, pointers);
}

void FakeGitLab::sendPage(const httplib::Request& request, httplib::Response& response,
                          const std::vector<const Json*>& items) {
  const long perPage =
      std::min<long>(numberParam(request, "per_page", kDefaultPerPage), kMaxPerPage);
  const long page = numberParam(request, "page", 1);
  const long total = static_cast<long>(items.size());
  const long pages = std::max<long>(1, (total + perPage - 1) / perPage);
  Json body = Json::array();
  for (long i = (page - 1) * perPage; i < std::min(total, page * perPage); ++i)
    body.push_back(*items[static_cast<std::size_t>(i)]);
  response.set_header("X-Page", std::to_string(page));
  response.set_header("X-Per-Page", std::to_string(perPage));
  response.set_header("X-Total", std::to_string(total));
  response.set_header("X-Total-Pages", std::to_string(pages));
  response.set_header("X-Next-Page", page < pages ? std::to_string(page + 1) : "");
  response.set_header("X-Prev-Page", page > 1 ? std::to_string(page - 1) : "");
  sendJson(response, 200, body);
}

void FakeGitLab::answerEvents(const httplib::Request& request, httplib::Response& response) {
  const std::string after = request.get_param_value("after");
  const std::string before = request.get_param_value("before");
  for (const auto& [name, value] : {std::pair{"after", after}, std::pair{"before", before}}) {
    if (!value.empty() && !isDate(value)) {
      return sendJson(response, 400, {{"error", std::string(name) + " is invalid"}});
    }
  }
  std::scoped_lock lock(mutex_);
  std::vector<const Json*> matching;
  for (const auto& [date, event] : events_) {
    if (date.empty()) continue;
    if (!after.empty() && date <= after) continue;
    if (!before.empty() && date >= before) continue;
    matching.push_back(&event);
  }
  if (request.get_param_value("sort") != "asc") std::reverse(matching.begin(), matching.end());
  sendPage(request, response, matching);
}

}  // namespace vetrolog::test
