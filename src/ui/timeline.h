#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "collect/event.h"
#include "core/time.h"
#include "ui/sub_line.h"

namespace vetrolog::ui {

// Ticket key to its summary, for the keys whose summary is known.
using TicketSummaryMap = std::map<std::string, std::string>;

// Consecutive events shown as one row: a run of pushes to one branch of one
// project, otherwise a single event.
using EventRun = std::vector<collect::StoredEvent>;

// Folds the day's events (in day order) into runs.
std::vector<EventRun> foldRows(std::vector<collect::StoredEvent> events);

// The background colour of a row: one of six that cycle over the day's
// blocks, or the meeting colour.
class Tone {
 public:
  static Tone colour(int number) { return Tone(number); }  // 1 to 6
  static Tone teams() { return Tone(0); }

  bool isTeams() const { return number_ == 0; }
  // 1 to 6, or 0 for the meeting colour.
  int number() const { return number_; }
  // "1" to "6", or "teams".
  std::string name() const;

  friend bool operator==(const Tone&, const Tone&) = default;

 private:
  explicit Tone(int number) : number_(number) {}
  int number_;
};

struct Shade {
  Tone tone = Tone::colour(1);
  // The row continues the previous row's ticket block.
  bool joined = false;
};

// One shade per run, in order.
std::vector<Shade> shadeRows(const std::vector<EventRun>& runs);

// How clock times and days are read: the `timezone` and `day_start` settings.
struct DayClock {
  core::Zone zone;
  std::string dayStart = "00:00";
};

// What the manual entry dialog opens with for a row of a hand-made entry.
struct ManualEntryValues {
  std::int64_t id = 0;
  std::string kind;  // "call" or "note"
  std::string title;
  std::string text;   // the entry's text, empty when none
  std::string date;   // "yyyy-MM-dd" of the day it counts for
  std::string start;  // "HH:mm"
  std::string end;    // "HH:mm", empty when none

  friend bool operator==(const ManualEntryValues&, const ManualEntryValues&) = default;
};

// The ids of a row's events, in day order. Most rows show a single event:
// its id is kept in place, and a list is made only for a run.
class RowIds {
 public:
  using value_type = std::int64_t;
  using const_iterator = const std::int64_t*;
  using iterator = const_iterator;

  RowIds() = default;
  RowIds(std::initializer_list<std::int64_t> ids) {
    for (const std::int64_t id : ids) push_back(id);
  }
  RowIds(const RowIds&) = default;
  RowIds& operator=(const RowIds&) = default;
  // What is moved from is left empty: its size must not outlive its list.
  RowIds(RowIds&& other) noexcept
      : first_(other.first_), size_(std::exchange(other.size_, 0)), more_(std::move(other.more_)) {
    other.more_.clear();
  }
  RowIds& operator=(RowIds&& other) noexcept {
    if (this == &other) return *this;
    first_ = other.first_;
    size_ = std::exchange(other.size_, 0);
    more_ = std::move(other.more_);
    other.more_.clear();
    return *this;
  }

  void reserve(std::size_t count) {
    if (count > 1) more_.reserve(count);
  }
  void push_back(std::int64_t id) {
    if (size_ == 0) {
      first_ = id;
    } else {
      if (more_.empty()) more_.push_back(first_);
      more_.push_back(id);
    }
    ++size_;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const std::int64_t* begin() const { return more_.empty() ? &first_ : more_.data(); }
  const std::int64_t* end() const { return begin() + size_; }
  std::int64_t front() const { return *begin(); }
  std::int64_t operator[](std::size_t i) const { return begin()[i]; }
  std::vector<std::int64_t> list() const { return {begin(), end()}; }

  friend bool operator==(const RowIds& a, const RowIds& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend bool operator==(const RowIds& a, const std::vector<std::int64_t>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  std::int64_t first_ = 0;
  std::size_t size_ = 0;
  // Every id, once there is more than one.
  std::vector<std::int64_t> more_;
};

// One row of the day table with the values it shows. Plain text throughout:
// the page escapes it when it builds the markup.
struct TimelineRow {
  // A constructor of its own: the rows of a day are made at once
  // (value-initialized), and would otherwise be filled with zeros first.
  TimelineRow() {}

  Tone tone = Tone::colour(1);
  bool joined = false;

  std::string time;    // "HH:mm" of the first event
  std::string tool;    // source of the last event
  std::string action;  // "push ×3", "pr merged", "call"
  std::string title;
  std::optional<std::string> link;  // only http:// and https:// addresses
  SubLine subLine;                  // may be empty
  // The tooltip when it is not the title and " — " and the sub-line (see
  // tooltipOf): for a run, each event's time and title, one a line; for a
  // single event, that text with the white space at its ends trimmed.
  std::optional<std::string> tooltip;
  std::optional<std::string> ticket;
  // Only with a ticket. Neighbouring rows of one ticket share the one text.
  std::shared_ptr<const std::string> ticketSummary;
  bool checked = false;  // every event highlighted
  RowIds ids;
  std::optional<ManualEntryValues> manualEntry;  // only for hand-made entries
};

// The text shown over the row's description: the stored tooltip, else the
// title, followed by " — " and the sub-line when there is one.
std::string tooltipOf(const TimelineRow& row);

// The rows of the day: runs and shades (one each, in order) with their
// display values. `tickets` gives the known summaries by ticket key.
std::vector<TimelineRow> timelineRows(const std::vector<EventRun>& runs,
                                      const std::vector<Shade>& shades, const DayClock& clock,
                                      const TicketSummaryMap& tickets);

// foldRows, shadeRows and timelineRows in one step, reading the events where
// they are: the rows keep only the values they show.
std::vector<TimelineRow> buildTimeline(const std::vector<collect::StoredEvent>& events,
                                       const DayClock& clock, const TicketSummaryMap& tickets);

}  // namespace vetrolog::ui
