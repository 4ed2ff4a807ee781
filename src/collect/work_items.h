#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/time.h"
#include "store/database.h"

namespace vetrolog::collect {

// What was still open at the last refresh of a source: the user's own merge
// requests ("mr"), requests waiting for the user's review ("review") and the
// Jira tickets assigned to the user ("ticket").
namespace work_kinds {
inline constexpr const char* kMergeRequest = "mr";
inline constexpr const char* kReview = "review";
inline constexpr const char* kTicket = "ticket";
}  // namespace work_kinds

// One row of the work_items table as read back.
struct WorkItem {
  std::int64_t id = 0;
  std::string source;
  std::string kind;
  // grp/app!38 for a merge request, the ticket key for a ticket.
  std::string key;
  // The ticket the item belongs to.
  std::optional<std::string> ref;
  std::string title;
  std::optional<std::string> status;
  std::optional<std::string> url;
  std::optional<core::Instant> since;
  // By kind: mr {draft, conflicts, pipeline, approvals, reviewers}, review
  // {author}, ticket {category, epic}. An empty object when unreadable.
  core::Json details = core::Json::object();
  core::Instant fetchedAt;
};

// Every row in the order it was written.
std::vector<WorkItem> loadWorkItems(store::Database& db);

}  // namespace vetrolog::collect
