#include "collect/work_items_refresher.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "collect/event_store.h"
#include "collect/gitlab/gitlab_client.h"
#include "collect/jira/jira_client.h"
#include "collect/work_items.h"
#include "core/json_helpers.h"
#include "core/text.h"
#include "core/time.h"
#include "store/settings.h"

namespace vetrolog::collect {
namespace {

using core::Json;
namespace kinds = work_kinds;

constexpr int kPerPage = 100;
constexpr const char* kOpenTicketsQuery =
    "assignee = currentUser() AND statusCategory != Done ORDER BY updated DESC";

store::Value valueOf(const std::optional<std::string>& text) {
  return text ? store::Value(*text) : store::kNull;
}

Json textOrNull(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// A list body; none (an empty or unreadable body, or not a list) reads as empty.
const Json& listOf(const Json& body) {
  static const Json empty = Json::array();
  return body.is_array() ? body : empty;
}

// "/projects/{project_id}/merge_requests/{iid}" of a listed request.
std::string requestPath(const Json& request) {
  return fmt::format("/projects/{}/merge_requests/{}",
                     core::idTextAt(request, "project_id").value_or(""),
                     core::idTextAt(request, "iid").value_or(""));
}

// "2 mr(s), 1 review(s)", the kinds in the order they first occur.
std::string countsText(const std::vector<WorkItemRow>& rows) {
  std::vector<std::string> kindsSeen;
  for (const WorkItemRow& row : rows) kindsSeen.push_back(row.kind);
  std::vector<std::string> parts;
  for (const std::string& kind : core::unique(kindsSeen)) {
    const auto count = std::count_if(rows.begin(), rows.end(),
                                     [&](const WorkItemRow& row) { return row.kind == kind; });
    parts.push_back(fmt::format("{} {}(s)", count, kind));
  }
  if (parts.empty()) return "nothing open";
  return fmt::to_string(fmt::join(parts, ", "));
}

WorkItemRow ticketRow(const Json& issue, const std::string& jiraBase) {
  const Json& fields = core::objectAt(issue, "fields");
  const std::string key = core::textAtOr(issue, "key", "");
  WorkItemRow row;
  row.kind = kinds::kTicket;
  row.key = key;
  row.ref = key;
  row.title = core::cutTo(core::textAtOr(fields, "summary", ""), kTitleMaxCharacters);
  row.status = core::textAt(fields, {"status", "name"});
  row.url = jiraBase + "/browse/" + key;
  if (const std::optional<std::string> changed = core::textAt(fields, "statuscategorychangedate")) {
    row.since = core::toStoredTime(core::parseServiceTime(*changed));
  }
  row.details = {
      {"category", textOrNull(core::textAt(fields, {"status", "statusCategory", "key"}))},
      {"epic", core::integerAt(fields, {"issuetype", "hierarchyLevel"}).value_or(0) >= 1}};
  return row;
}

}  // namespace

WorkItemsRefresher::WorkItemsRefresher(const store::Settings& settings, store::Database& db,
                                       std::stop_token stop)
    : settings_(settings),
      db_(db),
      stop_(std::move(stop)),
      refs_(settings.get("jira.project_keys")) {}

std::vector<std::string> WorkItemsRefresher::configured() const {
  std::vector<std::string> sources;
  for (const char* source : {sources::kGitlab, sources::kJira}) {
    if (store::isSourceConfigured(source, settings_)) sources.emplace_back(source);
  }
  return sources;
}

std::string WorkItemsRefresher::refresh(const std::string& source) {
  const std::string name = source == sources::kGitlab ? sources::kGitlab : sources::kJira;
  const std::vector<WorkItemRow> rows = name == sources::kGitlab ? gitlab() : jira();
  const std::string now = core::toStoredTime(core::Instant::now());
  std::vector<RowRecord> records;
  records.reserve(rows.size());
  for (const WorkItemRow& row : rows) {
    records.push_back(
        {{"kind", row.kind},
         {"key", row.key},
         {"ref", valueOf(row.ref)},
         {"title", row.title},
         {"status", valueOf(row.status)},
         {"url", valueOf(row.url)},
         {"since", valueOf(row.since)},
         {"details", row.details.dump(-1, ' ', false, Json::error_handler_t::replace)},
         {"source", name},
         {"fetched_at", now}});
  }
  // All or nothing: a failure part way must not leave the source half written.
  db_.transaction([&] {
    db_.execute("DELETE FROM work_items WHERE source = ?", {name});
    if (!records.empty()) insertRows(db_, "work_items", records);
  });
  return countsText(rows);
}

Json WorkItemsRefresher::getJson(const core::HttpClient& client, const std::string& path,
                                 const core::Query& query) const {
  return client.get(path, query, stop_).json().value_or(Json());
}

Json WorkItemsRefresher::approvals(const core::HttpClient& client, const Json& request) const {
  return getJson(client, requestPath(request) + "/approvals");
}

WorkItemRow WorkItemsRefresher::mrRow(const std::string& kind, const Json& request,
                                      const std::optional<std::string>& status,
                                      const Json& details) const {
  const std::string iid = core::idTextAt(request, "iid").value_or("");
  const std::optional<std::string> title = core::textAt(request, "title");
  WorkItemRow row;
  row.kind = kind;
  row.key =
      core::textAt(request, {"references", "full"})
          .value_or(fmt::format("{}!{}", core::idTextAt(request, "project_id").value_or(""), iid));
  row.ref = refs_.find(title, core::textAt(request, "source_branch"));
  row.title = core::cutTo(fmt::format("!{} {}", iid, title.value_or("")), kTitleMaxCharacters);
  row.status = status;
  row.url = core::textAt(request, "web_url");
  row.since = core::toStoredTime(core::parseServiceTime(core::textAtOr(request, "created_at", "")));
  row.details = details;
  return row;
}

std::vector<WorkItemRow> WorkItemsRefresher::gitlab() const {
  const core::HttpClient client =
      gitlabClient({settings_.get("gitlab.url"), core::trim(settings_.get("gitlab.token"))});
  const Json me = getJson(client, "/user");
  const std::optional<std::string> myId = core::idTextAt(me, "id");
  const std::optional<std::string> myName = core::textAt(me, "username");
  if (!myId || !myName) throw std::runtime_error("GitLab did not say who the signed-in user is.");

  std::vector<WorkItemRow> rows;
  const Json own =
      getJson(client, "/merge_requests",
              {{"scope", "created_by_me"}, {"state", "opened"}, {"per_page", kPerPage}});
  for (const Json& request : listOf(own)) {
    const Json detail = getJson(client, requestPath(request));
    const Json approval = approvals(client, request);
    const Json& approvers = core::listAt(approval, "approved_by");
    std::optional<std::string> status = core::textAt(detail, "detailed_merge_status");
    if (!status) status = core::textAt(request, "detailed_merge_status");
    Json reviewers = Json::array();
    for (const Json& reviewer : core::listAt(request, "reviewers")) {
      if (std::optional<std::string> name = core::textAt(reviewer, "username")) {
        reviewers.push_back(std::move(*name));
      }
    }
    rows.push_back(
        mrRow(kinds::kMergeRequest, request, status,
              {{"draft", core::isTrueAt(request, "draft")},
               {"conflicts", core::isTrueAt(request, "has_conflicts")},
               {"pipeline", textOrNull(core::textAt(detail, {"head_pipeline", "status"}))},
               {"approvals", approvers.size()},
               {"reviewers", std::move(reviewers)}}));
  }

  const Json toReview = getJson(client, "/merge_requests",
                                {{"reviewer_username", *myName},
                                 {"scope", "all"},
                                 {"state", "opened"},
                                 {"per_page", kPerPage}});
  for (const Json& request : listOf(toReview)) {
    if (core::idTextAt(request, {"author", "id"}) == myId) continue;
    if (core::isTrueAt(request, "draft")) continue;
    bool approvedByMe = false;
    const Json approval = approvals(client, request);
    for (const Json& entry : core::listAt(approval, "approved_by")) {
      if (core::idTextAt(entry, {"user", "id"}) == myId) approvedByMe = true;
    }
    if (approvedByMe) continue;
    std::optional<std::string> author = core::textAt(request, {"author", "name"});
    if (!author) author = core::textAt(request, {"author", "username"});
    rows.push_back(mrRow(kinds::kReview, request, core::textAt(request, "detailed_merge_status"),
                         {{"author", textOrNull(author)}}));
  }
  return rows;
}

std::vector<WorkItemRow> WorkItemsRefresher::jira() const {
  const core::HttpClient client = jiraClient(
      {settings_.get("jira.url"), settings_.get("jira.email"), settings_.get("jira.token")});
  const std::string base = jiraBaseUrl(settings_.get("jira.url"));
  std::vector<WorkItemRow> rows;
  std::optional<std::string> token;
  while (true) {
    Json query = {{"jql", kOpenTicketsQuery},
                  {"maxResults", kPerPage},
                  {"fields", {"summary", "status", "statuscategorychangedate", "issuetype"}}};
    if (token) query["nextPageToken"] = *token;
    const Json page = client.post("/rest/api/3/search/jql", query, stop_).json().value_or(Json());
    for (const Json& issue : core::listAt(page, "issues")) rows.push_back(ticketRow(issue, base));
    std::optional<std::string> next = core::textAt(page, "nextPageToken");
    // A token that does not move on would page for ever.
    if (!next || next == token) break;
    token = std::move(next);
  }
  return rows;
}

}  // namespace vetrolog::collect
