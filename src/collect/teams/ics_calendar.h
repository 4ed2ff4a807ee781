#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/instant.h"

struct icalcomponent_impl;

namespace vetrolog::collect::teams {

// The most occurrences taken from one recurring series, counted from its
// first one: an old daily series stops long before today instead of being
// walked for ever.
inline constexpr int MAX_OCCURRENCES = 4000;

// A parsed iCalendar text: the first top-level component it holds, normally
// the VCALENDAR. Move-only; it owns the parser's tree. The expansion keeps
// state inside the tree (the zones it has read), so one calendar is used by
// one thread at a time.
class Calendar {
 public:
  Calendar(Calendar&&) noexcept = default;
  Calendar& operator=(Calendar&&) noexcept = default;
  ~Calendar() = default;

  icalcomponent_impl* component() const { return top_; }

 private:
  friend Calendar parseCalendar(std::string_view text);
  struct Free {
    void operator()(icalcomponent_impl* root) const;
  };
  Calendar(icalcomponent_impl* root, icalcomponent_impl* top) : root_(root), top_(top) {}

  std::unique_ptr<icalcomponent_impl, Free> root_;
  icalcomponent_impl* top_ = nullptr;
};

// Any bytes: folded lines are unfolded and escaped text unescaped. Throws
// std::runtime_error when the text holds no iCalendar component (a sign-in
// page instead of the calendar, an empty or cut-off body).
Calendar parseCalendar(std::string_view text);

// The texts of the event that describes an occurrence; the occurrences of
// one series share them.
struct OccurrenceText {
  std::string uid;
  // The first value of each property, empty when it is missing.
  std::string summary;
  std::string location;
  std::string description;
  std::string status;
  // X-MICROSOFT-CDO-ALLDAYEVENT is TRUE.
  bool markedAllDay = false;
};

// One single occurrence of a calendar event, in UTC.
struct Occurrence {
  core::Instant start;
  core::Instant end;
  // Marked all-day by Outlook, or starting on a date without a time of day.
  bool allDay = false;
  std::shared_ptr<const OccurrenceText> text;

  const std::string& uid() const { return text->uid; }
  const std::string& summary() const { return text->summary; }
  const std::string& location() const { return text->location; }
  const std::string& description() const { return text->description; }
  const std::string& status() const { return text->status; }
};

// Every occurrence that starts before `until`, sorted by start (occurrences
// with the same start in the order they were made: series in order of first
// appearance, then later events of a UID, then exceptions without a series).
// A changed occurrence (a RECURRENCE-ID of the series' UID) takes the place
// of the one it replaces, RANGE=THISANDFUTURE shifts the later ones too,
// EXDATE removes one. Never fails on an unknown zone: see toUtcInstant.
std::vector<Occurrence> expandOccurrences(const Calendar& calendar, const core::Instant& until);

// The IANA zone name a TZID stands for: the text trimmed and unquoted, looked
// up as a Windows zone name, else taken as it is when it is an IANA name with
// an area ("Europe/Paris"). None otherwise.
std::optional<std::string> resolveTzid(std::string_view tzid);

}  // namespace vetrolog::collect::teams
