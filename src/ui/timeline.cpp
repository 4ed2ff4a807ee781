#include "ui/timeline.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string_view>

#include "collect/event_store.h"
#include "core/day_window.h"
#include "core/text.h"

namespace vetrolog::ui {
namespace {

using collect::StoredEvent;
namespace types = collect::event_types;

// Compared as views: their sizes first, the bytes only when those match.
bool isPush(const StoredEvent& event) {
  return std::string_view(event.type) == types::kPush;
}
bool isMeeting(const StoredEvent& event) {
  return std::string_view(event.type) == types::kMeeting;
}
bool isManual(const StoredEvent& event) {
  return std::string_view(event.source) == collect::sources::kManual;
}

// With the pushBranch of both events.
bool continuesRun(const StoredEvent& last, const StoredEvent& event,
                  std::optional<std::string_view> lastBranch,
                  std::optional<std::string_view> branch) {
  if (!isPush(last) || !isPush(event)) return false;
  if (last.source != event.source || last.project != event.project) return false;
  return lastBranch && lastBranch == branch;
}

bool continuesRun(const StoredEvent& last, const StoredEvent& event) {
  return continuesRun(last, event, collect::pushBranch(last), collect::pushBranch(event));
}

// A run as the rows read it: consecutive events of the day, not copied.
using RunView = std::span<const StoredEvent>;

// The first non-empty ref of the run, or null.
const std::string* runTicket(RunView run) {
  for (const StoredEvent& event : run) {
    if (event.ref && !event.ref->empty()) return &*event.ref;
  }
  return nullptr;
}

// Times as "HH:mm" in the clock's zone. The times of a day mostly fall under
// one offset from UTC: the zone is asked again only for a time outside it.
class ClockTimes {
 public:
  explicit ClockTimes(const DayClock& clock) : zone_(clock.zone) {}

  std::string of(const core::Instant& instant) {
    const core::TimePoint point = instant.point();
    if (!span_.holdsAt(point)) span_ = zone_.offsetSpanAt(point);
    using std::chrono::minutes;
    constexpr std::int64_t kDay = 24 * 60;
    const std::int64_t local =
        std::chrono::floor<minutes>(point.time_since_epoch() + span_.offset).count();
    const std::int64_t minute = (local % kDay + kDay) % kDay;
    const auto digit = [](std::int64_t value) { return static_cast<char>('0' + value); };
    return {digit(minute / 600), digit(minute / 60 % 10), ':', digit(minute % 60 / 10),
            digit(minute % 10)};
  }

 private:
  core::Zone zone_;
  // Empty until the first time is read.
  core::Zone::OffsetSpan span_{.begin = core::TimePoint::max()};
};

std::string actionOf(RunView run) {
  const StoredEvent& last = run.back();
  std::string action;
  if (isManual(last) && isMeeting(last)) {
    action = "call";
  } else {
    action = last.type;
    std::replace(action.begin(), action.end(), '_', ' ');
  }
  if (run.size() > 1) {
    action += " \u00d7";
    action += std::to_string(run.size());
  }
  return action;
}

std::optional<std::string> linkOf(const StoredEvent& event) {
  if (!event.url) return std::nullopt;
  const std::string_view url = *event.url;
  if (url.starts_with("http://") || url.starts_with("https://")) return *event.url;
  return std::nullopt;
}

std::string_view textOr(const std::optional<std::string>& text) {
  return text ? std::string_view(*text) : std::string_view();
}

// `branch` is the run's branch: runs of more than one event are pushes to one.
SubLine subLineOf(RunView run, std::string_view branch, ClockTimes& times) {
  const StoredEvent& first = run.front();
  const StoredEvent& last = run.back();
  SubLine sub;
  if (run.size() > 1) {
    sub.reserve(64 + branch.size() + textOr(first.project).size());
    std::int64_t commits = 0;
    for (const StoredEvent& event : run) commits += collect::pushCommitCount(event);
    sub.add(std::to_string(run.size()) + " pushes");
    if (commits > 0) sub.add(core::plural(commits, "commit"));
    std::string piece = "on ";
    piece += branch;
    sub.add(piece);
    piece = times.of(first.occurredAt);
    piece += " \u2192 ";
    piece += times.of(last.occurredAt);
    sub.add(piece);
    sub.add(textOr(first.project));
    return sub;
  }
  sub.reserve((last.endedAt ? 16 : 0) + textOr(last.detail).size() + textOr(last.project).size() +
              SubLine::kSeparator.size());
  if (last.endedAt) sub.add("\u2192 " + times.of(*last.endedAt));
  sub.add(textOr(last.detail));
  sub.add(textOr(last.project));
  return sub;
}

constexpr std::string_view kTooltipDash = " \u2014 ";

bool isPlainEnd(char c) {
  return static_cast<unsigned char>(c) < 0x80 && c != ' ' && (c < '\t' || c > '\r');
}

// A single event's tooltip is the title and the sub-line: stored only when
// white space (or what may be white space) at its ends is to be trimmed.
std::optional<std::string> tooltipOf(RunView run, const SubLine& subLine, ClockTimes& times) {
  if (run.size() > 1) {
    std::string out;
    for (const StoredEvent& event : run) {
      if (!out.empty()) out.push_back('\n');
      out += times.of(event.occurredAt);
      out.push_back(' ');
      out += event.title;
    }
    return out;
  }
  const std::string& title = run.back().title;
  const std::string_view tail = subLine.empty() ? std::string_view(title) : subLine.text();
  const char front = title.empty() ? kTooltipDash.front() : title.front();
  if (tail.empty() || (isPlainEnd(front) && isPlainEnd(tail.back()))) return std::nullopt;
  std::string out;
  out.reserve(title.size() + kTooltipDash.size() + subLine.text().size());
  out += title;
  if (!subLine.empty()) {
    out += kTooltipDash;
    out += subLine.text();
  }
  return core::trim(out);
}

// The "yyyy-MM-dd" of the day an instant counts for. The rows of a day mostly
// count for one day: its window answers for every instant in it.
class ActivityDays {
 public:
  explicit ActivityDays(const DayClock& clock) : clock_(clock) {}

  const std::string& of(const core::Instant& instant) {
    if (!window_ || instant < window_->start || instant >= window_->end) {
      const core::Instant day = core::activityDayOf(instant, clock_.zone, clock_.dayStart);
      window_ = core::dayWindow(day, clock_.dayStart);
      text_ = core::formatDay(day);
    }
    return text_;
  }

 private:
  const DayClock& clock_;
  std::optional<core::DayWindow> window_;
  std::string text_;
};

ManualEntryValues manualEntryOf(const StoredEvent& event, ClockTimes& times, ActivityDays& days) {
  return {
      .id = event.id,
      .kind = isMeeting(event) ? "call" : "note",
      .title = event.title,
      .text = event.detail.value_or(""),
      .date = days.of(event.occurredAt),
      .start = times.of(event.occurredAt),
      .end = event.endedAt ? times.of(*event.endedAt) : std::string(),
  };
}

}  // namespace

std::string tooltipOf(const TimelineRow& row) {
  if (row.tooltip) return *row.tooltip;
  std::string out = row.title;
  if (!row.subLine.empty()) {
    out += kTooltipDash;
    out += row.subLine.text();
  }
  return out;
}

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

// Runs of the day with their branch (empty when none): folded in place, each
// event's branch read once. The branches look into the events.
struct FoldedRuns {
  std::vector<RunView> runs;
  std::vector<std::string_view> branches;
};

FoldedRuns foldViews(std::span<const StoredEvent> events) {
  FoldedRuns folded;
  if (events.empty()) return folded;
  std::size_t start = 0;
  std::optional<std::string_view> previous;
  for (std::size_t i = 0; i <= events.size(); ++i) {
    const std::optional<std::string_view> branch =
        i < events.size() ? collect::pushBranch(events[i]) : std::nullopt;
    if (i == events.size() ||
        (i > 0 && !continuesRun(events[i - 1], events[i], previous, branch))) {
      folded.runs.push_back(events.subspan(start, i - start));
      folded.branches.push_back(previous.value_or(""));
      start = i;
    }
    previous = branch;
  }
  return folded;
}

FoldedRuns viewsOf(const std::vector<EventRun>& runs) {
  FoldedRuns folded{std::vector<RunView>(runs.begin(), runs.end()), {}};
  for (const EventRun& run : runs) {
    folded.branches.push_back(run.empty() ? std::string_view()
                                          : collect::pushBranch(run.front()).value_or(""));
  }
  return folded;
}

std::vector<Shade> shadeViews(const std::vector<RunView>& runs) {
  std::vector<Shade> shades;
  shades.reserve(runs.size());
  int counter = 0;
  const std::string* previousTicket = nullptr;
  bool previousMeeting = false;
  for (const RunView run : runs) {
    const std::string* ticket = runTicket(run);
    const bool meeting = isMeeting(run.back());
    Shade shade;
    shade.joined = !shades.empty() && ticket && previousTicket && *ticket == *previousTicket &&
                   meeting == previousMeeting;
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

std::vector<TimelineRow> rowsOf(const FoldedRuns& folded, const std::vector<Shade>& shades,
                                const DayClock& clock, const TicketSummaryMap& tickets) {
  const std::vector<RunView>& runs = folded.runs;
  if (shades.size() != runs.size()) {
    throw std::invalid_argument("Every timeline row needs exactly one shade.");
  }
  std::vector<TimelineRow> rows(runs.size());
  ClockTimes times(clock);
  ActivityDays days(clock);
  // Neighbouring rows often share their ticket: look its summary up once.
  const std::string* previousTicket = nullptr;
  std::shared_ptr<const std::string> previousSummary;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const RunView run = runs[i];
    if (run.empty()) throw std::invalid_argument("A timeline row needs at least one event.");
    const StoredEvent& first = run.front();
    const StoredEvent& last = run.back();
    TimelineRow& row = rows[i];
    row.tone = shades[i].tone;
    row.joined = shades[i].joined;
    row.time = times.of(first.occurredAt);
    row.tool = last.source;
    row.action = actionOf(run);
    row.title = last.title;
    row.link = linkOf(last);
    row.subLine = subLineOf(run, folded.branches[i], times);
    row.tooltip = tooltipOf(run, row.subLine, times);
    if (const std::string* ticket = runTicket(run)) {
      row.ticket = *ticket;
      if (previousTicket == nullptr || *previousTicket != *ticket) {
        const auto found = tickets.find(*ticket);
        previousTicket = ticket;
        previousSummary =
            found == tickets.end() ? nullptr : std::make_shared<const std::string>(found->second);
      }
      row.ticketSummary = previousSummary;
    }
    row.checked = true;
    row.ids.reserve(run.size());
    for (const StoredEvent& event : run) {
      row.checked = row.checked && event.highlighted;
      row.ids.push_back(event.id);
    }
    if (isManual(last)) row.manualEntry = manualEntryOf(last, times, days);
  }
  return rows;
}

}  // namespace

std::vector<Shade> shadeRows(const std::vector<EventRun>& runs) {
  return shadeViews(viewsOf(runs).runs);
}

std::vector<TimelineRow> timelineRows(const std::vector<EventRun>& runs,
                                      const std::vector<Shade>& shades, const DayClock& clock,
                                      const TicketSummaryMap& tickets) {
  return rowsOf(viewsOf(runs), shades, clock, tickets);
}

std::vector<TimelineRow> buildTimeline(const std::vector<StoredEvent>& events,
                                       const DayClock& clock, const TicketSummaryMap& tickets) {
  const FoldedRuns folded = foldViews(events);
  return rowsOf(folded, shadeViews(folded.runs), clock, tickets);
}

}  // namespace vetrolog::ui
