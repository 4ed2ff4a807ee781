#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "collect/raw_record.h"
#include "core/json.h"
#include "core/time.h"

namespace vetrolog::collect {

// Source names, as stored in the `source` column.
namespace sources {
inline constexpr const char* kGithub = "github";
inline constexpr const char* kGitlab = "gitlab";
inline constexpr const char* kJira = "jira";
inline constexpr const char* kTeams = "teams";
inline constexpr const char* kManual = "manual";
}  // namespace sources

// Every event type the application produces, as stored in the `type` column.
// GitLab adds "mr_" and "issue_" followed by any action name it reports;
// the constants name the ones other code gives meaning to.
namespace event_types {
inline constexpr const char* kCommit = "commit";
inline constexpr const char* kPush = "push";
inline constexpr const char* kComment = "comment";
inline constexpr const char* kReview = "review";
inline constexpr const char* kPrOpened = "pr_opened";
inline constexpr const char* kPrReopened = "pr_reopened";
inline constexpr const char* kPrReadyForReview = "pr_ready_for_review";
inline constexpr const char* kPrClosed = "pr_closed";
inline constexpr const char* kPrMerged = "pr_merged";
inline constexpr const char* kMrOpened = "mr_opened";
inline constexpr const char* kMrClosed = "mr_closed";
inline constexpr const char* kMrMerged = "mr_merged";
inline constexpr const char* kIssueOpened = "issue_opened";
inline constexpr const char* kIssueClosed = "issue_closed";
inline constexpr const char* kIssueReopened = "issue_reopened";
inline constexpr const char* kIssueCreated = "issue_created";
inline constexpr const char* kTransition = "transition";
inline constexpr const char* kUpdate = "update";
inline constexpr const char* kMeeting = "meeting";
inline constexpr const char* kNote = "note";
// Prefixes of the open-ended families.
inline constexpr const char* kMrPrefix = "mr_";
inline constexpr const char* kPrPrefix = "pr_";
inline constexpr const char* kIssuePrefix = "issue_";
}  // namespace event_types

// What a collector yields for one item of activity. (source, externalId,
// type) identifies the event across collections.
struct CollectedEvent {
  std::string source;
  std::string externalId;
  std::string type;
  core::Instant occurredAt;
  std::optional<core::Instant> endedAt;  // meetings only
  std::string title;
  std::optional<std::string> project;
  std::optional<std::string> ref;  // ticket key in upper case, for grouping
  std::optional<std::string> url;
  std::optional<std::string> detail;
  RawRecord raw;  // the source's own record
};

// The few values of an event's raw record that the day page reads, read
// with the row: from the record itself, or from the excerpt kept beside it.
struct RawExcerpt {
  // Made for every row read. A constructor of its own keeps the object from
  // being filled with zeros before its members are made, as happens to a
  // class without one that is value-initialized (`emplace_back()`, `{}`).
  RawExcerpt() {}

  bool pushData = false;  // the record has GitLab's push data (not null)
  std::string ref;        // push_data.ref, else payload.ref; empty unless text
  // push_data.commit_count, else payload.size, without fractional part; 0
  // unless a number.
  std::int64_t commitCount = 0;
  std::string action;   // push_data.action; empty unless text
  std::string refType;  // push_data.ref_type; empty unless text
  // The `field` of each object in `items` that has one (not null): text as
  // it is, any other value as JSON.
  std::vector<std::string> fields;
};

// An `events` row as read back. `raw` is a JSON object when it was read
// (empty when the stored value is missing or not an object), none when it
// was not; instants are in UTC.
struct StoredEvent {
  // As RawExcerpt's: not filled with zeros first.
  StoredEvent() {}

  std::int64_t id = 0;
  std::string source;
  std::string externalId;
  std::string type;
  core::Instant occurredAt;
  std::optional<core::Instant> endedAt;
  std::string title;
  std::optional<std::string> project;
  std::optional<std::string> ref;
  std::optional<std::string> url;
  std::optional<std::string> detail;
  std::optional<core::Json> raw;
  RawExcerpt excerpt;
  bool highlighted = false;
};

}  // namespace vetrolog::collect
