#include "ui/standup.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <map>
#include <set>

#include "core/json_helpers.h"
#include "core/text.h"
#include "ui/digest_text.h"

namespace vetrolog::ui {
namespace {

using collect::StoredEvent;
using collect::WorkItem;
namespace kinds = collect::work_kinds;

constexpr std::string_view kEllipsis = "\u2026";
constexpr std::string_view kInProgress = "indeterminate";

// GitLab's detailed merge status of an own request, as the stand-up says it.
std::optional<std::string> mergeStatusPhrase(const std::optional<std::string>& status) {
  static const std::map<std::string, std::string, std::less<>> phrases{
      {"requested_changes", "changes requested"},
      {"discussions_not_resolved", "unresolved discussions"},
      {"conflict", "conflicts to resolve"},
      {"need_rebase", "rebase needed"},
  };
  if (!status) return std::nullopt;
  const auto found = phrases.find(*status);
  if (found == phrases.end()) return std::nullopt;
  return found->second;
}

bool isDraft(const WorkItem& request) {
  return core::isTrueAt(request.details, "draft");
}

bool isApproved(const WorkItem& request) {
  return core::numberAt(request.details, "approvals").value_or(0) > 0;
}

// "!38", the number that a merge request's title begins with.
std::string requestNumber(const WorkItem& request) {
  return core::textBefore(request.title, " ");
}

SummaryLine planLine(const std::optional<std::string>& key, std::string_view title,
                     const std::vector<std::string>& phrases, std::string_view prefix = {}) {
  std::vector<std::string> said;
  for (const std::string& phrase : phrases) {
    if (!phrase.empty()) said.push_back(phrase);
  }
  SummaryLine line{key, {}, {}};
  line.plain(prefix).quote(core::truncate(cleanTitle(title), kPlanTitleMaxCharacters, kEllipsis));
  if (!said.empty()) line.plain(fmt::format(": {}", fmt::join(said, ", ")));
  return line;
}

// The title names the request's number; cleaning drops it, the prefix says it once.
SummaryLine mergeRequestLine(const WorkItem& request, const std::vector<std::string>& phrases) {
  return planLine(request.ref, request.title, phrases,
                  fmt::format("MR {} ", requestNumber(request)));
}

// The tickets that saw own code work on the day.
std::set<std::string> touchedTickets(const std::vector<StoredEvent>& events) {
  std::set<std::string> touched;
  for (const StoredEvent& event : events) {
    if (event.source != collect::sources::kGitlab && event.source != collect::sources::kGithub) {
      continue;
    }
    if (event.type == collect::event_types::kReview ||
        event.type == collect::event_types::kComment) {
      continue;
    }
    if (event.ref && !event.ref->empty()) touched.insert(*event.ref);
  }
  return touched;
}

bool isBlockedStatus(const std::optional<std::string>& status) {
  return status && core::toLowerCase(*status).find("block") != std::string::npos;
}

}  // namespace

std::string mergeRequestState(const WorkItem& request) {
  const char* state = isDraft(request)      ? "in draft"
                      : isApproved(request) ? "approved"
                                            : "in review";
  return fmt::format("MR {} {}", requestNumber(request), state);
}

std::vector<std::string> mergeRequestBlockers(const WorkItem& request, const core::Instant& now) {
  std::vector<std::string> phrases;
  if (core::textAt(request.details, "pipeline") == "failed")
    phrases.emplace_back("pipeline failed");
  if (std::optional<std::string> status = mergeStatusPhrase(request.status)) {
    phrases.push_back(std::move(*status));
  } else if (core::isTrueAt(request.details, "conflicts")) {
    phrases.emplace_back("conflicts to resolve");
  }
  if (!phrases.empty() || isDraft(request) || isApproved(request)) return phrases;
  const int waited =
      request.since ? core::countWorkingDays(request.since->toUtc(), now.toUtc()) : 0;
  if (waited >= kReviewWaitWorkingDays) {
    std::string phrase = "waiting for review for " + core::plural(waited, "working day");
    if (core::listAt(request.details, "reviewers").empty()) phrase += " (no reviewer assigned)";
    phrases.push_back(std::move(phrase));
  }
  return phrases;
}

std::optional<StandupPlan> buildStandupPlan(const std::vector<StoredEvent>& events,
                                            const std::vector<WorkItem>& items,
                                            const core::Instant& now) {
  if (items.empty()) return std::nullopt;
  const std::set<std::string> touched = touchedTickets(events);

  std::vector<const WorkItem*> ownRequests;
  std::map<std::string, std::vector<const WorkItem*>> requestsByTicket;
  for (const WorkItem& item : items) {
    if (item.kind != kinds::kMergeRequest) continue;
    ownRequests.push_back(&item);
    if (item.ref) requestsByTicket[*item.ref].push_back(&item);
  }

  std::vector<const WorkItem*> listed;
  for (const WorkItem& item : items) {
    if (item.kind != kinds::kTicket || core::isTrueAt(item.details, "epic")) continue;
    if (core::textAt(item.details, "category") == kInProgress || touched.contains(item.key) ||
        requestsByTicket.contains(item.key)) {
      listed.push_back(&item);
    }
  }
  // Touched tickets first, then the latest to change status; a ticket without
  // a time counts as the oldest.
  std::stable_sort(listed.begin(), listed.end(), [&](const WorkItem* a, const WorkItem* b) {
    const bool aTouched = touched.contains(a->key);
    const bool bTouched = touched.contains(b->key);
    if (aTouched != bTouched) return aTouched;
    if (!b->since) return a->since.has_value();
    return a->since && *a->since > *b->since;
  });

  StandupPlan plan;
  std::set<std::string> listedKeys;
  for (const WorkItem* ticket : listed) {
    listedKeys.insert(ticket->key);
    std::vector<std::string> phrases{ticket->status.value_or("")};
    if (const auto found = requestsByTicket.find(ticket->key); found != requestsByTicket.end()) {
      for (const WorkItem* request : found->second) phrases.push_back(mergeRequestState(*request));
    }
    plan.todo.push_back(planLine(ticket->key, ticket->title, phrases));
  }
  for (const WorkItem* request : ownRequests) {
    if (request->ref && listedKeys.contains(*request->ref)) continue;
    plan.todo.push_back(planLine(request->ref, request->title, {mergeRequestState(*request)}));
  }
  for (const WorkItem& item : items) {
    if (item.kind != kinds::kReview) continue;
    std::string phrase = "review requested";
    const std::string author = core::textAtOr(item.details, "author", "");
    if (!author.empty()) phrase += " by " + author;
    plan.todo.push_back(mergeRequestLine(item, {phrase}));
  }

  for (const WorkItem* request : ownRequests) {
    const std::vector<std::string> phrases = mergeRequestBlockers(*request, now);
    if (!phrases.empty()) plan.blockers.push_back(mergeRequestLine(*request, phrases));
  }
  for (const WorkItem& item : items) {
    if (item.kind == kinds::kTicket && isBlockedStatus(item.status)) {
      plan.blockers.push_back(planLine(item.key, item.title, {*item.status}));
    }
  }

  plan.fetchedAt = std::min_element(items.begin(), items.end(), [](const auto& a, const auto& b) {
                     return a.fetchedAt < b.fetchedAt;
                   })->fetchedAt;
  return plan;
}

std::string digestLineText(const SummaryLine& line) {
  std::string text = line.key ? *line.key + " " + line.text : line.text;
  if (!line.keys.empty()) text += fmt::format(" ({})", fmt::join(line.keys, ", "));
  return core::trim(text);
}

namespace {

// Lines joined by line breaks, written into one text as they come.
class LineWriter {
 public:
  std::string& line() {
    if (!first_) text_ += '\n';
    first_ = false;
    return text_;
  }
  std::string finish() && { return std::move(text_); }

 private:
  std::string text_;
  bool first_ = true;
};

std::string digestText(const DayDigest& digest) {
  LineWriter out;
  for (const DigestSection& section : digest.sections) {
    if (section.lines.size() == 1) {
      std::string& line = out.line();
      line += "- ";
      if (section.topic) line.append(*section.topic).append(" \u00b7 ");
      line += digestLineText(section.lines.front());
      continue;
    }
    out.line() += section.topic.value_or("Other");
    for (const SummaryLine& line : section.lines) out.line().append("  - ") += digestLineText(line);
  }
  if (!digest.meetings.empty()) {
    std::string& line = out.line();
    line += "- Meetings: ";
    for (std::size_t i = 0; i < digest.meetings.size(); ++i) {
      if (i > 0) line += ", ";
      line += digest.meetings[i].text;
    }
  }
  return std::move(out).finish();
}

std::string planLineText(const SummaryLine& line) {
  return core::trim("- " + (line.key ? *line.key + " " : std::string()) + line.text);
}

std::string planPart(std::string_view heading, const std::vector<SummaryLine>& lines) {
  std::vector<std::string> out{std::string(heading)};
  for (const SummaryLine& line : lines) out.push_back(planLineText(line));
  return fmt::to_string(fmt::join(out, "\n"));
}

}  // namespace

std::string standupText(std::string_view dayLabel, const DayDigest& digest,
                        const std::optional<StandupPlan>& plan) {
  std::vector<std::string> parts;
  const std::string done = digestText(digest);
  if (!done.empty()) parts.push_back(fmt::format("{}:\n{}", dayLabel, done));
  if (plan) {
    if (!plan->todo.empty()) parts.push_back(planPart("To do:", plan->todo));
    parts.push_back(plan->blockers.empty() ? std::string("Blockers: none")
                                           : planPart("Blockers:", plan->blockers));
  }
  return fmt::to_string(fmt::join(parts, "\n\n"));
}

}  // namespace vetrolog::ui
