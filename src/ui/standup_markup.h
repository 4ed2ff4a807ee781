#pragma once

#include <cstddef>
#include <optional>

#include "ui/day_page_model.h"
#include "ui/html.h"

namespace vetrolog::ui {

// The local storage key of the block's collapse state: "1" collapsed, "0" expanded.
inline constexpr const char* kSummaryCollapsedKey = "summaryCollapsed";

// About a screenful of lines (of the block, or rows of the table below it):
// what the page's first frame holds. The rest waits in templates that the
// page unpacks after that frame is painted.
inline constexpr std::size_t kFirstFrameLines = 60;
// A window taller than 60 lines fill gets a line for each 20 px of its
// height, the smallest a line of the block takes.
inline constexpr int kSmallestLinePx = 20;
// The lines of the first frame of a window `height` px tall (none: unknown).
std::size_t firstFrameLinesFor(std::optional<int> height);

// Whether a stand-up block belongs on the page: the digest has something to
// say or there is a plan.
bool hasStandup(const DayPageModel& model);

// The stand-up block (section "standup"): its head with the open-work time,
// the Collapse and Copy buttons, and its body with the digest and the plan.
// Lines after the first screenful wait in template.later-lines elements,
// which the page unpacks where they stand after its first paint. Every value
// is escaped.
struct StandupMarkup {
  // Empty when the page has no block.
  SafeHtml markup;
  // The lines of the page's first frame, about a screenful, that the block
  // leaves to what follows it: none when, expanded, it fills that frame.
  std::size_t firstFrameLinesLeft = kFirstFrameLines;
};
StandupMarkup standupMarkup(const DayPageModel& model, bool collapsed,
                            std::size_t firstFrameLines = kFirstFrameLines);

// The toggle's label for a state.
const char* collapseLabel(bool collapsed);

}  // namespace vetrolog::ui
