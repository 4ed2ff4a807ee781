#include "ui/timeline.h"

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <stdexcept>
#include <string_view>

#include "collect/event_store.h"
#include "core/text.h"

namespace vetrolog::ui {
namespace {

using collect::StoredEvent;
namespace types = collect::event_types;

bool isPush(const StoredEvent& event) {
  return event.type == types::kPush;
}
bool isMeeting(const StoredEvent& event) {
  return event.type == types::kMeeting;
}
bool isManual(const StoredEvent& event) {
  return event.source == collect::sources::kManual;
}

bool continuesRun(const StoredEvent& last, const StoredEvent& event) {
  if (!isPush(last) || !isPush(event)) return false;
  if (last.source != event.source || last.project != event.project) return false;
  const std::optional<std::string> branch = collect::pushBranch(last);
  return branch && branch == collect::pushBranch(event);
}

// A run as the rows read it: consecutive events of the day, not copied.
using RunView = std::span<const StoredEvent>;

std::optional<std::string> runTicket(RunView run) {
  for (const StoredEvent& event : run) {
    if (event.ref && !event.ref->empty()) return event.ref;
  }
  return std::nullopt;
}

// "HH:mm" in the clock's zone.
std::string clockTime(const core::Instant& instant, const DayClock& clock) {
  const core::LocalDateTime local = instant.toZone(clock.zone).local();
  return fmt::format("{:02}:{:02}", local.hour, local.minute);
}

std::string actionOf(RunView run) {
  const StoredEvent& last = run.back();
  std::string action;
  if (isManual(last) && isMeeting(last)) {
    action = "call";
  } else {
    action = last.type;
    std::replace(action.begin(), action.end(), '_', ' ');
  }
  if (run.size() > 1) action += fmt::format(" \u00d7{}", run.size());
  return action;
}

std::optional<std::string> linkOf(const StoredEvent& event) {
  if (!event.url) return std::nullopt;
  const std::string_view url = *event.url;
  if (url.starts_with("http://") || url.starts_with("https://")) return *event.url;
  return std::nullopt;
}

SubLine subLineOf(RunView run, const DayClock& clock) {
  const StoredEvent& first = run.front();
  const StoredEvent& last = run.back();
  SubLine sub;
  if (run.size() > 1) {
    std::int64_t commits = 0;
    for (const StoredEvent& event : run) commits += collect::pushCommitCount(event);
    sub.add(fmt::format("{} pushes", run.size()));
    if (commits > 0) sub.add(core::plural(commits, "commit"));
    sub.add("on " + collect::pushBranch(first).value_or(""));
    sub.add(clockTime(first.occurredAt, clock) + " \u2192 " + clockTime(last.occurredAt, clock));
    sub.add(first.project.value_or(""));
    return sub;
  }
  if (last.endedAt) sub.add("\u2192 " + clockTime(*last.endedAt, clock));
  sub.add(last.detail.value_or(""));
  sub.add(last.project.value_or(""));
  return sub;
}

std::string tooltipOf(RunView run, const SubLine& subLine, const DayClock& clock) {
  if (run.size() > 1) {
    std::string out;
    for (const StoredEvent& event : run) {
      if (!out.empty()) out.push_back('\n');
      out += clockTime(event.occurredAt, clock) + " " + event.title;
    }
    return out;
  }
  const std::string& title = run.back().title;
  return core::trim(subLine.empty() ? title : title + " \u2014 " + subLine.text());
}

ManualEntryValues manualEntryOf(const StoredEvent& event, const DayClock& clock) {
  return {
      .id = event.id,
      .kind = isMeeting(event) ? "call" : "note",
      .title = event.title,
      .text = event.detail.value_or(""),
      .date = core::formatDay(core::activityDayOf(event.occurredAt, clock.zone, clock.dayStart)),
      .start = clockTime(event.occurredAt, clock),
      .end = event.endedAt ? clockTime(*event.endedAt, clock) : std::string(),
  };
}

}  // namespace

std::string Tone::name() const {
  return isTeams() ? "teams" : std::to_string(number_);
}

std::vector<EventRun> foldRows(std::vector<StoredEvent> events) {
  std::vector<EventRun> runs;
  for (StoredEvent& event : events) {
    if (!runs.empty() && continuesRun(runs.back().back(), event)) {
      runs.back().push_back(std::move(event));
    } else {
      runs.push_back(EventRun{std::move(event)});
    }
  }
  return runs;
}

namespace {

// foldRows over the events in place.
std::vector<RunView> foldViews(std::span<const StoredEvent> events) {
  std::vector<RunView> runs;
  std::size_t start = 0;
  for (std::size_t i = 1; i <= events.size(); ++i) {
    if (i == events.size() || !continuesRun(events[i - 1], events[i])) {
      runs.push_back(events.subspan(start, i - start));
      start = i;
    }
  }
  return runs;
}

std::vector<RunView> viewsOf(const std::vector<EventRun>& runs) {
  return std::vector<RunView>(runs.begin(), runs.end());
}

std::vector<Shade> shadeViews(const std::vector<RunView>& runs) {
  std::vector<Shade> shades;
  shades.reserve(runs.size());
  int counter = 0;
  std::optional<std::string> previousTicket;
  bool previousMeeting = false;
  for (const RunView run : runs) {
    const std::optional<std::string> ticket = runTicket(run);
    const bool meeting = isMeeting(run.back());
    Shade shade;
    shade.joined =
        !shades.empty() && ticket && ticket == previousTicket && meeting == previousMeeting;
    if (shade.joined) {
      shade.tone = shades.back().tone;
    } else if (meeting) {
      shade.tone = Tone::teams();
    } else {
      shade.tone = Tone::colour(counter % 6 + 1);
      ++counter;
    }
    shades.push_back(shade);
    previousTicket = ticket;
    previousMeeting = meeting;
  }
  return shades;
}

std::vector<TimelineRow> rowsOf(const std::vector<RunView>& runs, const std::vector<Shade>& shades,
                                const DayClock& clock, const TicketSummaryMap& tickets) {
  if (shades.size() != runs.size()) {
    throw std::invalid_argument("Every timeline row needs exactly one shade.");
  }
  std::vector<TimelineRow> rows(runs.size());
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const RunView run = runs[i];
    if (run.empty()) throw std::invalid_argument("A timeline row needs at least one event.");
    const StoredEvent& first = run.front();
    const StoredEvent& last = run.back();
    TimelineRow& row = rows[i];
    row.tone = shades[i].tone;
    row.joined = shades[i].joined;
    row.time = clockTime(first.occurredAt, clock);
    row.tool = last.source;
    row.action = actionOf(run);
    row.title = last.title;
    row.link = linkOf(last);
    row.subLine = subLineOf(run, clock);
    row.tooltip = tooltipOf(run, row.subLine, clock);
    row.ticket = runTicket(run);
    if (row.ticket) {
      if (const auto found = tickets.find(*row.ticket); found != tickets.end()) {
        row.ticketSummary = found->second;
      }
    }
    row.checked = true;
    row.ids.reserve(run.size());
    for (const StoredEvent& event : run) {
      row.checked = row.checked && event.highlighted;
      row.ids.push_back(event.id);
    }
    if (isManual(last)) row.manualEntry = manualEntryOf(last, clock);
  }
  return rows;
}

}  // namespace

std::vector<Shade> shadeRows(const std::vector<EventRun>& runs) {
  return shadeViews(viewsOf(runs));
}

std::vector<TimelineRow> timelineRows(const std::vector<EventRun>& runs,
                                      const std::vector<Shade>& shades, const DayClock& clock,
                                      const TicketSummaryMap& tickets) {
  return rowsOf(viewsOf(runs), shades, clock, tickets);
}

std::vector<TimelineRow> buildTimeline(const std::vector<StoredEvent>& events,
                                       const DayClock& clock, const TicketSummaryMap& tickets) {
  const std::vector<RunView> runs = foldViews(events);
  return rowsOf(runs, shadeViews(runs), clock, tickets);
}

}  // namespace vetrolog::ui
