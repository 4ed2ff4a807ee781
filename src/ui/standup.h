#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collect/event.h"
#include "collect/work_items.h"
#include "core/time.h"
#include "ui/day_digest.h"

namespace vetrolog::ui {

// What is still to do and what blocks it, from the open work items. Plan
// lines never carry a keys list.
struct StandupPlan {
  std::vector<SummaryLine> todo;
  std::vector<SummaryLine> blockers;
  // The oldest refresh the plan rests on.
  core::Instant fetchedAt;

  friend bool operator==(const StandupPlan&, const StandupPlan&) = default;
};

// Titles in plan lines are cut to this many characters with an ellipsis.
inline constexpr std::size_t kPlanTitleMaxCharacters = 70;
// An own merge request nobody has approved turns into a blocker after this
// many working days of waiting.
inline constexpr int kReviewWaitWorkingDays = 2;

// The plan from the day's events (those the page shows) and every open work
// item; none without work items. Reads only what it is given: cannot fail.
std::optional<StandupPlan> buildStandupPlan(const std::vector<collect::StoredEvent>& events,
                                            const std::vector<collect::WorkItem>& items,
                                            const core::Instant& now);

// "MR !38 in draft", "MR !38 approved" or "MR !38 in review".
std::string mergeRequestState(const collect::WorkItem& request);
// What holds an own merge request up: a failed pipeline, its merge status,
// conflicts, or a wait for review of two working days and more.
std::vector<std::string> mergeRequestBlockers(const collect::WorkItem& request,
                                              const core::Instant& now);

// The stand-up as plain text, exactly what Copy puts on the clipboard: the
// day's digest under the day label, then "To do:" and "Blockers:" when there
// is a plan. Empty for a day with neither.
std::string standupText(std::string_view dayLabel, const DayDigest& digest,
                        const std::optional<StandupPlan>& plan);

// One digest line as text: "KOMB-12 Add export: 3 commits (KOMB-1, KOMB-2)".
std::string digestLineText(const SummaryLine& line);

}  // namespace vetrolog::ui
