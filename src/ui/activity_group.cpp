#include "ui/activity_group.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <string_view>

#include "collect/event_store.h"
#include "core/json_helpers.h"
#include "core/text.h"
#include "ui/digest_text.h"

namespace vetrolog::ui {
namespace {

using collect::StoredEvent;
namespace types = collect::event_types;

constexpr std::array<std::string_view, 7> kTitleSettingTypes = {
    types::kIssueCreated, types::kTransition, types::kUpdate,  types::kMrOpened,
    types::kMrMerged,     types::kPrOpened,   types::kPrMerged};

constexpr std::array<std::string_view, 3> kDefaultBranches = {"main", "master", "develop"};

// Jira changelog fields and the word an "updated" phrase shows for them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kFieldWords = {{
    {"description", "description"},
    {"summary", "title"},
    {"assignee", "assignee"},
    {"Sprint", "sprint"},
    {"Fix Version", "version"},
    {"IssueParentAssociation", "parent"},
    {"priority", "priority"},
    {"labels", "labels"},
}};

template <typename List>
bool contains(const List& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

void addWithoutRepeat(std::vector<std::string>& list, std::string value) {
  if (!contains(list, value)) list.push_back(std::move(value));
}

std::string fieldWord(const std::string& field) {
  for (const auto& [name, word] : kFieldWords) {
    if (name == field) return std::string(word);
  }
  return field;
}

bool isInProgress(std::string_view status) {
  return core::toLowerCase(status) == "in progress";
}

void applyUpdate(ActivityGroup& group, const StoredEvent& event) {
  const auto addAll = [&group](const std::vector<std::string>& fields) {
    for (const std::string& field : fields) {
      if (!field.empty() && !contains(group.fields, field)) group.fields.push_back(field);
    }
  };
  if (!event.excerpt.fields.empty()) {
    addAll(event.excerpt.fields);
  } else {
    addAll(splitText(core::textAfter(event.detail.value_or(""), "Changed: "), ", "));
  }
}

void applyPush(ActivityGroup& group, const StoredEvent& event) {
  const bool hasPushData = event.excerpt.pushData;
  const std::int64_t count = collect::pushCommitCount(event);
  // A GitLab push that removed a branch or carried nothing did no work. A
  // GitHub push (no push data) always stands for at least one commit.
  if (hasPushData && (event.excerpt.action == "removed" || count == 0)) return;
  const std::string_view branch = collect::pushBranch(event).value_or("");
  if (hasPushData && event.excerpt.refType == "tag") {
    group.tags.emplace_back(branch);
  } else if (branch.starts_with("release")) {
    group.releases.emplace_back(branch);
  } else if (contains(kDefaultBranches, branch)) {
    group.direct += std::max<std::int64_t>(count, 1);
  } else if (count > kRebaseCommitCount) {
    group.rebased = true;
  } else {
    group.commits += std::max<std::int64_t>(count, 1);
  }
}

bool isWord(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// The number of a request title "!12 ..." or "#12 ...".
std::optional<std::string> requestNumber(std::string_view title) {
  if (title.empty() || (title.front() != '!' && title.front() != '#')) return std::nullopt;
  const std::size_t end = title.find_first_not_of("0123456789", 1);
  const std::size_t length = (end == std::string_view::npos ? title.size() : end) - 1;
  if (length == 0) return std::nullopt;
  return std::string(title.substr(1, length));
}

// A merge or pull request event; false for any other type.
bool applyRequest(ActivityGroup& group, const StoredEvent& event) {
  const std::string_view type = event.type;
  const bool mr = type.starts_with(types::kMrPrefix);
  const bool pr = type.starts_with(types::kPrPrefix);
  if ((!mr && !pr) || !isWord(type.substr(3))) return false;
  const std::optional<std::string> number = requestNumber(event.title);
  if (!number) return false;
  const std::string label = (mr ? "MR !" : "PR #") + *number;
  auto entry = std::find_if(group.mrs.begin(), group.mrs.end(),
                            [&](const auto& request) { return request.first == label; });
  if (entry == group.mrs.end()) {
    group.mrs.emplace_back(label, RequestState{});
    entry = std::prev(group.mrs.end());
  }
  if (type.ends_with("merged")) {
    entry->second.merged = true;
  } else if (type.ends_with("closed")) {
    entry->second.closed = true;
  } else {
    entry->second.opened = true;
  }
  return true;
}

std::string requestPhrase(const std::string& label, const RequestState& state) {
  if (state.opened && state.merged) return label + " opened and merged";
  if (state.merged) return label + " merged";
  if (state.closed) return label + " closed";
  return label + " opened";
}

std::string statusPhrase(const std::string& status) {
  const std::string lower = core::toLowerCase(status);
  for (const auto& [reads, phrase] :
       {std::pair<std::string_view, std::string_view>{"deployed to ", "deployed to "},
        {"tbd to ", "ready for "}}) {
    if (lower.starts_with(reads) && lower.size() > reads.size()) {
      return std::string(phrase) + lower.substr(reads.size());
    }
  }
  if (isClosedStatus(status)) return "closed";
  if (lower == "to do") return "moved back to To Do";
  return "moved to " + status;
}

std::string reviewPhrase(const std::string& outcome) {
  if (outcome == "approved") return "review: approved";
  if (outcome == "changes_requested") return "review: changes requested";
  return "review";
}

std::string reviewOnlyWord(const std::string& outcome) {
  if (outcome == "approved") return "approved";
  if (outcome == "changes_requested") return "changes requested";
  return "commented";
}

// The non-empty review outcomes, mapped, without repeats. Two outcomes that
// map to the same words ("dismissed", "commented") show once.
std::vector<std::string> reviewWords(const ActivityGroup& group,
                                     std::string (*map)(const std::string&)) {
  std::vector<std::string> words;
  for (const std::optional<std::string>& outcome : group.reviews) {
    if (outcome && !outcome->empty()) addWithoutRepeat(words, map(*outcome));
  }
  return words;
}

bool anyMerged(const ActivityGroup& group) {
  return std::any_of(group.mrs.begin(), group.mrs.end(),
                     [](const auto& request) { return request.second.merged; });
}

}  // namespace

bool isClosedStatus(std::string_view status) {
  const std::string lower = core::toLowerCase(status);
  return lower == "closed" || lower == "done" || lower == "resolved";
}

void applyEvent(ActivityGroup& group, const StoredEvent& event) {
  if (std::optional<std::string> scope = commitScope(event.title)) {
    group.scopes.push_back(std::move(*scope));
  }
  if (!group.title || contains(kTitleSettingTypes, event.type)) group.title = event.title;

  // Compared as views: their sizes first.
  const std::string_view type = event.type;
  if (type == types::kIssueCreated || type == types::kIssueOpened) {
    group.created = true;
  } else if (type == types::kTransition) {
    std::string status = core::trim(core::textAfterLast(event.detail.value_or(""), "\u2192"));
    if (!status.empty()) group.status = std::move(status);
  } else if (type == types::kIssueClosed) {
    group.status = "Closed";
  } else if (type == types::kUpdate) {
    applyUpdate(group, event);
  } else if (type == types::kComment) {
    ++group.comments;
  } else if (type == types::kReview) {
    group.reviews.push_back(event.detail);
  } else if (type == types::kPush) {
    applyPush(group, event);
  } else if (type == types::kCommit) {
    ++group.direct;
  } else if (!applyRequest(group, event)) {
    ++group.other;
  }
}

std::vector<std::string> groupPhrases(const ActivityGroup& group) {
  std::vector<std::string> phrases;
  if (group.created) phrases.emplace_back("ticket created");
  if (group.status && isInProgress(*group.status)) phrases.emplace_back("started");
  if (group.commits > 0) {
    phrases.push_back(core::plural(group.commits, "commit"));
  } else if (group.rebased) {
    phrases.emplace_back("branch rebased");
  }
  for (const auto& [label, state] : group.mrs) phrases.push_back(requestPhrase(label, state));
  if (group.direct > 0 && !anyMerged(group)) {
    phrases.push_back(core::plural(group.direct, "commit") + " on the main branch");
  }
  if (!group.tags.empty()) {
    phrases.push_back(fmt::format("shipped in {}", fmt::join(core::unique(group.tags), ", ")));
  } else if (!group.releases.empty()) {
    phrases.push_back(fmt::format("ported to {}", fmt::join(core::unique(group.releases), ", ")));
  }
  for (std::string& phrase : reviewWords(group, reviewPhrase)) phrases.push_back(std::move(phrase));
  if (group.comments > 0) phrases.push_back(core::plural(group.comments, "comment"));
  if (group.status && !isInProgress(*group.status)) phrases.push_back(statusPhrase(*group.status));
  if (phrases.empty() && !group.fields.empty()) {
    std::vector<std::string> words;
    for (const std::string& field : group.fields) words.push_back(fieldWord(field));
    phrases.push_back(fmt::format("updated ({})", fmt::join(words, ", ")));
  }
  if (phrases.empty()) phrases.emplace_back("activity");
  return phrases;
}

bool isReviewOnly(const ActivityGroup& group) {
  return !group.reviews.empty() && !group.created && group.commits == 0 && !group.rebased &&
         group.mrs.empty() && group.direct == 0 && group.tags.empty() && group.releases.empty() &&
         !group.status;
}

std::string reviewOnlyPhrase(const ActivityGroup& group) {
  std::string phrase = fmt::to_string(fmt::join(reviewWords(group, reviewOnlyWord), ", "));
  if (group.comments > 0) phrase += " (" + core::plural(group.comments, "comment") + ")";
  return core::trim(phrase);
}

}  // namespace vetrolog::ui
