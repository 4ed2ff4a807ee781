#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "collect/event.h"

namespace vetrolog::ui {

// What happened to one merge or pull request during the day.
struct RequestState {
  bool opened = false;
  bool merged = false;
  bool closed = false;
};

// One piece of work of the day (a ticket, or a repository when no ticket is
// known) while the digest is built.
struct ActivityGroup {
  std::optional<std::string> ref;
  std::optional<std::string> project;
  std::optional<std::string> title;
  std::vector<std::string> scopes;  // repeats kept: the most frequent wins
  bool created = false;
  std::int64_t commits = 0;  // on work branches
  bool rebased = false;
  // "MR !12" / "PR #7" in order of first sight.
  std::vector<std::pair<std::string, RequestState>> mrs;
  std::int64_t direct = 0;  // on a default branch, and commit events
  std::vector<std::string> tags;
  std::vector<std::string> releases;
  std::int64_t comments = 0;
  std::vector<std::optional<std::string>> reviews;
  std::optional<std::string> status;
  std::vector<std::string> fields;  // without repeats
  std::int64_t other = 0;           // counted, never shown
};

// A push of more than this many commits to a work branch is a rebase.
inline constexpr std::int64_t kRebaseCommitCount = 20;

// Adds one event (not a meeting or a note) to its group.
void applyEvent(ActivityGroup& group, const collect::StoredEvent& event);

// The phrases that tell what was done, in their fixed order; never empty.
std::vector<std::string> groupPhrases(const ActivityGroup& group);

// Reviews and nothing of one's own work (comments and field changes aside).
bool isReviewOnly(const ActivityGroup& group);
// "approved, commented (1 comment)".
std::string reviewOnlyPhrase(const ActivityGroup& group);

// Case-blind "closed", "done" or "resolved".
bool isClosedStatus(std::string_view status);

}  // namespace vetrolog::ui
