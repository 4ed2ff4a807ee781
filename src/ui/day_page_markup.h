#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/job_guard.h"
#include "ui/day_page_model.h"
#include "ui/html.h"

namespace vetrolog::ui {

// What the page shows besides its model.
struct DayPageExtras {
  bool anySourceConfigured = false;
  // The keyring was locked when the tokens were read: a notice with Retry.
  bool keyringLocked = false;
  std::string jobStatus;
  // The stand-up block, placed between the month strip and the table; empty
  // when there is none to show.
  SafeHtml standup;
  // How many of the table's first rows the page's first frame has room for
  // below the block; the others of the first screenful wait in a
  // template.later-lines, which the page unpacks after its first paint.
  // None: all of them.
  std::optional<std::size_t> firstFrameRows{};
};

// The whole day page: header, notice, month strip, stand-up block, table and
// footer. Every value is escaped. Of a long day, the table holds the first
// screenful of rows and an empty template#later-rows for the others.
SafeHtml dayPageMarkup(const DayPageModel& model, const DayPageExtras& extras);

// The rows after the first screenful, for template#later-rows (the page
// moves them into the table over the frames after its first paint); none
// when the day has no more rows.
std::optional<SafeHtml> laterRowsMarkup(const DayPageModel& model);
// The same; many rows are written half on `helper`, half on this thread.
std::optional<SafeHtml> laterRowsMarkup(const DayPageModel& model, core::HelperThread& helper);

// The parts, for tests and for updates of a single part.
std::string totalText(const DayPageModel& model);
std::string emptyDayText(const DayPageModel& model, bool anySourceConfigured);
std::string syncStateText(const SyncStateEntry& state, const core::Zone& zone);
// A row's title, linked to its address when it has one, in an element that
// keeps its writing direction to itself.
SafeHtml rowTitleMarkup(const TimelineRow& row);
// The row's sub-line (span.sub), each piece isolated in the same way; none
// when it is empty.
SafeHtml subLineMarkup(const SubLine& sub);

SafeHtml timelineRowMarkup(const TimelineRow& row, const std::optional<std::string>& jiraUrl);

// "{Job} running…" while a job runs, else the automatic collector's status.
std::string jobStatusText(const std::optional<std::string>& job,
                          const std::function<std::string()>& describeAutoCollect);

// The id of a row's highlight checkbox; it names the row by its first event.
std::string highlightBoxId(const TimelineRow& row);

// The edit values of a manual row as they travel in its edit button.
std::string manualEntryJson(const ManualEntryValues& entry);

}  // namespace vetrolog::ui
