#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collect/event.h"
#include "core/helper_thread.h"
#include "core/time.h"
#include "store/database.h"
#include "store/settings_record.h"
#include "ui/day_digest.h"
#include "ui/digest_inputs_cache.h"
#include "ui/month_stats.h"
#include "ui/page.h"
#include "ui/standup.h"
#include "ui/timeline.h"

namespace vetrolog::ui {

// One row of the sync_states table.
struct SyncStateEntry {
  std::string source;
  core::Instant syncedUntil;
  core::Instant lastRunAt;
  std::optional<std::string> lastError;
};

// Everything the day page shows, read anew on every render. Days are local
// midnights in `tz`.
struct DayPageModel {
  core::Zone tz;
  // The stored zone when the zone database does not know it (tz is then the
  // system's zone or UTC).
  std::optional<std::string> unknownZone;
  std::string dayStart;
  std::optional<std::string> jiraUrl;  // trimmed, without trailing "/"
  core::Instant today;
  core::Instant date;
  core::Instant prev;                 // a link only from the day after the earliest day on
  std::optional<core::Instant> next;  // none from today on
  // The route asked for a day before the earliest day; the stand-up day is shown.
  bool askedTooEarly = false;
  // The latest day before today with any event (yesterday when none). The
  // stand-up plan belongs to it and to later days.
  core::Instant standupDay;

  std::vector<collect::StoredEvent> events;  // only highlighted ones when onlyHighlighted
  bool onlyHighlighted = false;
  int highlightedCount = 0;
  std::vector<TimelineRow> rows;
  std::vector<SyncStateEntry> syncStates;
  DayDigest summary;
  // What is to do and what blocks, on the stand-up day and later days only.
  std::optional<StandupPlan> plan;

  MonthStats month;
  std::optional<std::string> pickedMonth;  // the accepted "month" key, "yyyy-MM"
  std::string prevMonth;
  std::optional<std::string> nextMonth;  // none on the current month

  std::string dayLabel;  // "Today", "Yesterday" or "Friday 3 October"
  // The stand-up block as plain text: exactly what Copy puts on the clipboard.
  std::string summaryText;

  // Whether the stand-up plan (open work) belongs on this day.
  bool planDue() const { return date >= standupDay; }
};

// The Jira address of the settings for ticket links; none when Jira is not set up.
std::optional<std::string> jiraUrlOf(const store::Settings& settings);

// Whether the day before the one shown may be shown (from the earliest day on).
bool hasPreviousDay(const DayPageModel& model);

// The zone and day start of the settings; a blank zone is the system's.
DayClock dayClockOf(const store::Settings& settings);

// The latest day before today that has any event; yesterday when none has.
core::Instant standupDay(store::Database& db, const DayClock& clock);

// "Today", "Yesterday", else the date as "Friday 3 October".
std::string dayLabelOf(const core::Instant& date, const core::Instant& today);

// The first day of the month that the "month" key names, when it has the
// form "yyyy-MM" and is not after the month of `today`; none otherwise.
std::optional<core::Instant> acceptedMonth(const std::optional<std::string>& key,
                                           const core::Instant& today);

// `history` keeps what the digest reads beyond the day from one render to
// the next; without it, that is read anew. The stand-up is built on
// `helper`, beside the rows; without it, all on the calling thread.
DayPageModel buildDayPageModel(store::Database& db, const store::Settings& settings,
                               const DayRoute& route, DigestInputsCache& history,
                               core::HelperThread& helper);
DayPageModel buildDayPageModel(store::Database& db, const store::Settings& settings,
                               const DayRoute& route);

// The page's links, keeping the highlight filter and the picked month.
std::string dayLink(const DayPageModel& model, std::string_view date);
std::string monthLink(const DayPageModel& model, std::string_view month);
std::string highlightSwitchLink(const DayPageModel& model);

}  // namespace vetrolog::ui
