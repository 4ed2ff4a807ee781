#include "collect/teams/ics_calendar.h"

#include <date/tz.h>
#include <libical/ical.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include "collect/teams/recurrence_rule.h"
#include "collect/teams/windows_zones.h"
#include "core/text.h"
#include "core/zone.h"

namespace vetrolog::collect::teams {
namespace {

namespace chrono = std::chrono;
using core::Instant;

// libical keeps process-wide state (its error number, the list of built-in
// zones it loads on first use), which is not safe to touch from two threads
// at once. Every use of the parser here holds this lock.
std::mutex& libicalLock() {
  static std::mutex lock;
  return lock;
}

// ---- Times ---------------------------------------------------------------

// The fields of a value read as UTC, in seconds since the epoch. Fields out of
// range (a 30 February from a careless writer) roll over instead of failing.
std::int64_t fieldsAsEpochSeconds(const icaltimetype& time) {
  const auto month = chrono::month(static_cast<unsigned>(std::clamp(time.month, 1, 12)));
  const chrono::sys_days firstOfMonth = chrono::year(time.year) / month / chrono::day(1);
  const chrono::sys_seconds point = firstOfMonth + chrono::days(time.day - 1) +
                                    chrono::hours(time.is_date ? 0 : time.hour) +
                                    chrono::minutes(time.is_date ? 0 : time.minute) +
                                    chrono::seconds(time.is_date ? 0 : time.second);
  return point.time_since_epoch().count();
}

core::LocalTimePoint wallClock(const icaltimetype& time) {
  return core::LocalTimePoint(chrono::seconds(fieldsAsEpochSeconds(time)));
}

Instant fieldsAsUtc(const icaltimetype& time) {
  return Instant::fromEpochSeconds(fieldsAsEpochSeconds(time));
}

// Whole seconds added to the wall clock of a value; a date moves by whole days.
icaltimetype plusSeconds(icaltimetype time, std::int64_t seconds) {
  if (time.is_date) {
    icaltime_adjust(&time, static_cast<int>(seconds / 86'400), 0, 0, 0);
  } else {
    icaltime_adjust(&time, static_cast<int>(seconds / 86'400), 0, 0,
                    static_cast<int>(seconds % 86'400));
  }
  return time;
}

// A date or date-time value with the TZID parameter of its property.
struct CalendarTime {
  icaltimetype value = icaltime_null_time();
  const char* tzid = nullptr;  // null when missing or empty; owned by the tree
};

bool isUtcTzid(std::string_view tzid) {
  return tzid == "UTC" || tzid == "GMT";
}

// How the values of one TZID become UTC instants, worked out once per TZID.
class ZoneResolver {
 public:
  explicit ZoneResolver(icalcomponent* calendar) : calendar_(calendar) {}

  // The first rule that applies: a date or a UTC value reads as UTC; a TZID
  // that names a Windows or IANA zone reads in that zone (so the IANA rules
  // win over the calendar's own description of the same name); a TZID that
  // only a VTIMEZONE of the calendar describes reads by that description;
  // anything else (floating, an unknown zone) reads as UTC.
  Instant toUtc(const icaltimetype& value, const char* tzid) {
    if (value.is_date || icaltime_is_utc(value)) return fieldsAsUtc(value);
    if (tzid == nullptr) return fieldsAsUtc(value);
    Resolution& zone = resolve(tzid);
    if (zone.database) return inDatabaseZone(zone, fieldsAsEpochSeconds(value));
    if (zone.iana) return Instant(zone.iana->resolve(wallClock(value)));
    if (zone.described) {
      icaltimetype local = value;
      local.zone = nullptr;
      return Instant::fromEpochSeconds(icaltime_as_timet_with_zone(local, zone.described));
    }
    return fieldsAsUtc(value);
  }

  // The wall clock of the zone a TZID stands for at an instant, as a value
  // without zone: the reverse of toUtc.
  icaltimetype toWallClock(const Instant& instant, const char* tzid) {
    const Resolution* zone = tzid ? &resolve(tzid) : nullptr;
    std::int64_t seconds = instant.epochSeconds();
    if (zone && zone->iana) {
      seconds = chrono::floor<chrono::seconds>(zone->iana->localAt(instant.point()))
                    .time_since_epoch()
                    .count();
    } else if (zone && zone->described) {
      icaltimetype local = icaltime_from_timet_with_zone(instant.epochSeconds(), 0, nullptr);
      local.zone = icaltimezone_get_utc_timezone();
      local = icaltime_convert_to_zone(local, zone->described);
      local.zone = nullptr;
      return local;
    }
    icaltimetype local = icaltime_from_timet_with_zone(seconds, 0, nullptr);
    local.zone = nullptr;
    return local;
  }

 private:
  struct Resolution {
    std::optional<core::Zone> iana;
    icaltimezone* described = nullptr;
    // For a zone of the database: the wall-clock span, well inside one period
    // of the same offset, in which the last lookup holds.
    const date::time_zone* database = nullptr;
    std::int64_t cachedFrom = 0;
    std::int64_t cachedTo = 0;
    std::int64_t cachedOffset = 0;
  };

  // The same reading as core::Zone::resolve (in a gap or an overlap, the
  // offset in force before the change), looked up once per period of one
  // offset: a series meets the same offset week after week.
  static Instant inDatabaseZone(Resolution& zone, std::int64_t local) {
    if (local < zone.cachedFrom || local >= zone.cachedTo) {
      const date::local_info info =
          zone.database->get_info(date::local_seconds(chrono::seconds(local)));
      const std::int64_t offset = info.first.offset.count();
      zone.cachedOffset = offset;
      zone.cachedFrom = zone.cachedTo = 0;
      if (info.result == date::local_info::unique) {
        // A day from either end, where no reading of a neighbouring period can fall.
        zone.cachedFrom = info.first.begin.time_since_epoch().count() + offset + 86'400;
        zone.cachedTo = info.first.end.time_since_epoch().count() + offset - 86'400;
      }
      return Instant::fromEpochSeconds(local - offset);
    }
    return Instant::fromEpochSeconds(local - zone.cachedOffset);
  }

  Resolution& resolve(const char* tzid) {
    // Most values of a calendar share a handful of TZIDs, often the very same
    // parameter text.
    if (tzid == lastTzid_) return *last_;
    auto found = cache_.find(tzid);
    if (found == cache_.end()) {
      Resolution resolution;
      if (isUtcTzid(tzid)) {
        resolution.iana = core::Zone::utc();
      } else if (const auto name = resolveTzid(tzid)) {
        resolution.iana = core::Zone::find(*name);
        if (resolution.iana) resolution.database = date::locate_zone(*name);
      }
      if (!resolution.iana) resolution.described = icalcomponent_get_timezone(calendar_, tzid);
      found = cache_.emplace(tzid, resolution).first;
    }
    lastTzid_ = tzid;
    last_ = &found->second;
    return found->second;
  }

  icalcomponent* calendar_;
  std::unordered_map<std::string, Resolution> cache_;
  const char* lastTzid_ = nullptr;
  Resolution* last_ = nullptr;
};

// ---- Properties ----------------------------------------------------------

const char* tzidOf(icalproperty* property) {
  if (property == nullptr) return nullptr;
  icalparameter* parameter = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER);
  if (parameter == nullptr) return nullptr;
  const char* tzid = icalparameter_get_tzid(parameter);
  return tzid != nullptr && *tzid != '\0' ? tzid : nullptr;
}

// The value of a date-time property as written: libical's component getters
// drop the TZID of RECURRENCE-ID and move a date-only DTEND to 23:59:59.
std::optional<CalendarTime> timeOf(icalcomponent* component, icalproperty_kind kind) {
  icalproperty* property = icalcomponent_get_first_property(component, kind);
  if (property == nullptr) return std::nullopt;
  icalvalue* value = icalproperty_get_value(property);
  if (value == nullptr) return std::nullopt;
  const icaltimetype time = icalvalue_get_datetime(value);
  if (icaltime_is_null_time(time)) return std::nullopt;
  return CalendarTime{time, tzidOf(property)};
}

std::string textOf(icalcomponent* component, icalproperty_kind kind) {
  icalproperty* property = icalcomponent_get_first_property(component, kind);
  if (property == nullptr) return {};
  icalvalue* value = icalproperty_get_value(property);
  if (value != nullptr && icalvalue_isa(value) == ICAL_TEXT_VALUE) {
    const char* text = icalvalue_get_text(value);
    return text ? text : "";
  }
  const char* text = icalproperty_get_value_as_string(property);
  return text ? text : "";
}

bool markedAllDay(icalcomponent* component) {
  for (icalproperty* property = icalcomponent_get_first_property(component, ICAL_X_PROPERTY);
       property != nullptr;
       property = icalcomponent_get_next_property(component, ICAL_X_PROPERTY)) {
    const char* name = icalproperty_get_x_name(property);
    if (name == nullptr || core::toUpperCase(name) != "X-MICROSOFT-CDO-ALLDAYEVENT") continue;
    const char* value = icalproperty_get_value_as_string(property);
    return value != nullptr && core::toUpperCase(value) == "TRUE";
  }
  return false;
}

bool has(icalcomponent* component, icalproperty_kind kind) {
  return icalcomponent_get_first_property(component, kind) != nullptr;
}

// ---- Events --------------------------------------------------------------

// A changed occurrence of a series: the VEVENT with a RECURRENCE-ID.
struct Exception;

// A VEVENT as the expansion sees it.
struct EventView {
  icalcomponent* component = nullptr;
  std::shared_ptr<const OccurrenceText> text;
  CalendarTime start;
  CalendarTime end;               // DTEND, else start plus DURATION, else as the start says
  const char* endTzid = nullptr;  // of DTEND itself
  bool recurs = false;
  std::vector<const Exception*> exceptions;
};

struct Exception {
  EventView event;
  CalendarTime recurrenceId;
  bool thisAndFuture = false;
};

EventView viewOf(icalcomponent* component) {
  EventView view;
  view.component = component;
  auto text = std::make_shared<OccurrenceText>();
  const char* uid = icalcomponent_get_uid(component);
  text->uid = uid ? uid : "";
  text->summary = textOf(component, ICAL_SUMMARY_PROPERTY);
  text->location = textOf(component, ICAL_LOCATION_PROPERTY);
  text->description = textOf(component, ICAL_DESCRIPTION_PROPERTY);
  text->status = textOf(component, ICAL_STATUS_PROPERTY);
  text->markedAllDay = markedAllDay(component);
  view.text = std::move(text);

  view.start = timeOf(component, ICAL_DTSTART_PROPERTY).value_or(CalendarTime{});
  if (const auto end = timeOf(component, ICAL_DTEND_PROPERTY)) {
    view.end = *end;
    view.endTzid = end->tzid;
  } else if (icalproperty* duration =
                 icalcomponent_get_first_property(component, ICAL_DURATION_PROPERTY)) {
    view.end = {icaltime_add(view.start.value, icalproperty_get_duration(duration)),
                view.start.tzid};
  } else if (view.start.value.is_date) {
    view.end = {plusSeconds(view.start.value, 86'400), view.start.tzid};
  } else {
    view.end = view.start;
  }
  view.recurs = has(component, ICAL_RRULE_PROPERTY) || has(component, ICAL_RDATE_PROPERTY);
  return view;
}

// The wall-clock length of an event, which its later occurrences keep.
std::int64_t durationSeconds(const EventView& event) {
  return fieldsAsEpochSeconds(event.end.value) - fieldsAsEpochSeconds(event.start.value);
}

// ---- Occurrence starts ---------------------------------------------------

struct Start {
  CalendarTime time;
  Instant utc;
};

// The starts of a recurring event in ascending order: DTSTART, the RRULEs and
// the RDATEs merged, the EXDATEs taken out.
class StartIterator {
 public:
  StartIterator(const EventView& event, ZoneResolver& zones) : event_(event), zones_(zones) {
    icalcomponent* component = event.component;
    singles_.push_back(startAt(event.start));
    for (icalproperty* p = icalcomponent_get_first_property(component, ICAL_RDATE_PROPERTY); p;
         p = icalcomponent_get_next_property(component, ICAL_RDATE_PROPERTY)) {
      const icaldatetimeperiodtype date = icalproperty_get_rdate(p);
      const icaltimetype time = icaltime_is_null_time(date.time) ? date.period.start : date.time;
      if (!icaltime_is_null_time(time)) singles_.push_back(startAt({time, tzidOf(p)}));
    }
    std::stable_sort(singles_.begin(), singles_.end(),
                     [](const Start& a, const Start& b) { return a.utc < b.utc; });
    for (icalproperty* p = icalcomponent_get_first_property(component, ICAL_RRULE_PROPERTY); p;
         p = icalcomponent_get_next_property(component, ICAL_RRULE_PROPERTY)) {
      icalrecurrencetype recurrence = icalproperty_get_rrule(p);
      // Outlook ends a series with UNTIL in UTC (the last start exactly);
      // libical would compare it with the zone's wall clock as if that were
      // UTC and lose the last occurrence east of Greenwich.
      if (!icaltime_is_null_time(recurrence.until) && icaltime_is_utc(recurrence.until) &&
          !event.start.value.is_date && !icaltime_is_utc(event.start.value)) {
        recurrence.until =
            zones_.toWallClock(zones_.toUtc(recurrence.until, nullptr), event.start.tzid);
      }
      RuleIterator iterator(recurrence, event.start.value);
      if (!iterator.valid()) continue;
      Rule& rule = rules_.emplace_back(Rule{std::move(iterator)});
      advance(rule);
      // DTSTART is the first of the COUNT occurrences even where the rule
      // does not match it; libical counts only the matching ones.
      if (recurrence.count > 0 && rule.current && rule.current->utc != singles_.front().utc) {
        if (recurrence.count == 1) {
          rule.current.reset();
        } else {
          rule.left = recurrence.count - 2;
        }
      }
    }
    for (icalproperty* p = icalcomponent_get_first_property(component, ICAL_EXDATE_PROPERTY); p;
         p = icalcomponent_get_next_property(component, ICAL_EXDATE_PROPERTY)) {
      const icaltimetype time = icalproperty_get_exdate(p);
      if (icaltime_is_null_time(time)) continue;
      if (time.is_date) {
        excludedDays_.insert(fieldsAsEpochSeconds(time) / 86'400);
      } else {
        excludedInstants_.insert(startAt({time, tzidOf(p)}).utc.epochSeconds());
      }
    }
  }

  // The next start, none when the series has no more.
  std::optional<Start> next() {
    while (true) {
      std::optional<Start> candidate = takeEarliest();
      if (!candidate) return std::nullopt;
      // A rule that also yields DTSTART, or an RDATE on a rule's start, counts once.
      if (last_ && candidate->utc <= *last_) continue;
      last_ = candidate->utc;
      if (excluded(*candidate)) continue;
      return candidate;
    }
  }

 private:
  struct Rule {
    RuleIterator iterator;
    std::optional<Start> current{};
    int left = -1;  // values still to take after the current one; -1: as the rule says
  };

  // A value without a zone of its own in a series with one (an EXDATE or
  // RDATE written without TZID) belongs to the series' zone.
  Start startAt(CalendarTime time) {
    if (time.tzid == nullptr && !time.value.is_date && !icaltime_is_utc(time.value)) {
      time.tzid = event_.start.tzid;
    }
    return {time, zones_.toUtc(time.value, time.tzid)};
  }

  void advance(Rule& rule) {
    if (rule.left == 0) {
      rule.current.reset();
      return;
    }
    const icaltimetype time = rule.iterator.next();
    if (icaltime_is_null_time(time)) {
      rule.current.reset();
      return;
    }
    rule.current = startAt({time, event_.start.tzid});
    if (rule.left > 0) --rule.left;
  }

  std::optional<Start> takeEarliest() {
    Rule* earliestRule = nullptr;
    for (Rule& rule : rules_) {
      if (rule.current && (!earliestRule || rule.current->utc < earliestRule->current->utc)) {
        earliestRule = &rule;
      }
    }
    const bool single = nextSingle_ < singles_.size();
    if (single && (!earliestRule || singles_[nextSingle_].utc <= earliestRule->current->utc)) {
      return singles_[nextSingle_++];
    }
    if (!earliestRule) return std::nullopt;
    Start start = *earliestRule->current;
    advance(*earliestRule);
    return start;
  }

  bool excluded(const Start& start) const {
    if (excludedInstants_.contains(start.utc.epochSeconds())) return true;
    return !excludedDays_.empty() &&
           excludedDays_.contains(fieldsAsEpochSeconds(start.time.value) / 86'400);
  }

  const EventView& event_;
  ZoneResolver& zones_;
  std::vector<Start> singles_;  // DTSTART and the RDATEs
  std::size_t nextSingle_ = 0;
  std::vector<Rule> rules_;
  std::set<std::int64_t> excludedInstants_;
  std::set<std::int64_t> excludedDays_;  // days since the epoch of date-only EXDATEs
  std::optional<Instant> last_;
};

// ---- Expansion -----------------------------------------------------------

// Earliest first, equal starts in the order they were made. Sorting small
// keys and moving each occurrence once is several times faster than a stable
// sort of the occurrences themselves.
std::vector<Occurrence> sortedByStart(std::vector<Occurrence> occurrences) {
  std::vector<std::pair<std::int64_t, std::size_t>> keys;
  keys.reserve(occurrences.size());
  for (std::size_t i = 0; i < occurrences.size(); ++i) {
    keys.emplace_back(occurrences[i].start.epochMilliseconds(), i);
  }
  std::sort(keys.begin(), keys.end());
  std::vector<Occurrence> sorted;
  sorted.reserve(occurrences.size());
  for (const auto& key : keys) sorted.push_back(std::move(occurrences[key.second]));
  return sorted;
}

class Expansion {
 public:
  Expansion(icalcomponent* calendar, const Instant& until) : zones_(calendar), until_(until) {}

  std::vector<Occurrence> run(icalcomponent* calendar) {
    readEvents(calendar);
    // Most calendars are a few hundred series of a few hundred occurrences.
    occurrences_.reserve(std::min<std::size_t>(events_.size() * 256, std::size_t{1} << 20));
    for (const std::size_t index : masters_) expand(events_[index]);
    for (const std::size_t index : extras_) expand(events_[index]);
    for (const auto& orphan : orphans_) expand(orphan->event);
    return sortedByStart(std::move(occurrences_));
  }

 private:
  void readEvents(icalcomponent* calendar) {
    std::vector<icalcomponent*> changed;
    std::map<std::string, std::size_t> masterOfUid;
    for (icalcompiter it = icalcomponent_begin_component(calendar, ICAL_VEVENT_COMPONENT);
         icalcompiter_deref(&it) != nullptr; icalcompiter_next(&it)) {
      icalcomponent* component = icalcompiter_deref(&it);
      if (has(component, ICAL_RECURRENCEID_PROPERTY)) {
        changed.push_back(component);
        continue;
      }
      events_.push_back(viewOf(component));
      const auto [found, first] = masterOfUid.emplace(events_.back().text->uid, events_.size() - 1);
      (first ? masters_ : extras_).push_back(events_.size() - 1);
    }
    for (icalcomponent* component : changed) {
      auto exception = std::make_unique<Exception>();
      exception->event = viewOf(component);
      const auto master = masterOfUid.find(exception->event.text->uid);
      if (master == masterOfUid.end()) {
        orphans_.push_back(std::move(exception));
        continue;
      }
      icalproperty* property =
          icalcomponent_get_first_property(component, ICAL_RECURRENCEID_PROPERTY);
      exception->recurrenceId = *timeOf(component, ICAL_RECURRENCEID_PROPERTY);
      icalparameter* range = icalproperty_get_first_parameter(property, ICAL_RANGE_PARAMETER);
      exception->thisAndFuture =
          range != nullptr && icalparameter_get_range(range) == ICAL_RANGE_THISANDFUTURE;
      events_[master->second].exceptions.push_back(exception.get());
      attached_.push_back(std::move(exception));
    }
  }

  void expand(const EventView& event) {
    if (!event.recurs) {
      add(event, event.start.value, event.end.value, false);
      return;
    }
    const Changes changes = changesOf(event);
    StartIterator starts(event, zones_);
    for (int taken = 0; taken < MAX_OCCURRENCES; ++taken) {
      const std::optional<Start> start = starts.next();
      if (!start || start->utc >= until_) break;
      addOccurrence(event, changes, *start);
    }
  }

  // The exceptions of a series by the instant they replace.
  struct Changes {
    std::map<std::int64_t, const Exception*> single;
    // Ascending by the instant they replace; each with the shift of its start.
    std::vector<std::pair<std::int64_t, const Exception*>> fromThenOn;
  };

  Changes changesOf(const EventView& event) {
    Changes changes;
    for (const Exception* exception : event.exceptions) {
      CalendarTime id = exception->recurrenceId;
      // Written without its own zone, it is a time of the series' zone.
      if (id.tzid == nullptr && !id.value.is_date && !icaltime_is_utc(id.value)) {
        id.tzid = event.start.tzid;
      }
      const std::int64_t replaced = zones_.toUtc(id.value, id.tzid).epochSeconds();
      changes.single.emplace(replaced, exception);
      if (exception->thisAndFuture) changes.fromThenOn.emplace_back(replaced, exception);
    }
    std::stable_sort(changes.fromThenOn.begin(), changes.fromThenOn.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return changes;
  }

  void addOccurrence(const EventView& series, const Changes& changes, const Start& start) {
    const std::int64_t at = start.utc.epochSeconds();
    if (const auto found = changes.single.find(at); found != changes.single.end()) {
      const EventView& changed = found->second->event;
      add(changed, changed.start.value, changed.end.value, false);
      return;
    }
    // The latest change of this and the following occurrences at or before it.
    const auto later = std::upper_bound(
        changes.fromThenOn.begin(), changes.fromThenOn.end(), at,
        [](std::int64_t value, const auto& change) { return value < change.first; });
    if (later != changes.fromThenOn.begin()) {
      const auto& [replaced, exception] = *std::prev(later);
      const EventView& changed = exception->event;
      const std::int64_t shift =
          zones_.toUtc(changed.start.value, changed.start.tzid).epochSeconds() - replaced;
      const icaltimetype shiftedStart = plusSeconds(start.time.value, shift);
      add(changed, shiftedStart, plusSeconds(shiftedStart, durationSeconds(changed)), false);
      return;
    }
    add(series, start.time.value, plusSeconds(start.time.value, durationSeconds(series)), true,
        &start.utc);
  }

  // One occurrence described by `event`. The end of the series itself was
  // computed from the start, so it shares the start's zone.
  void add(const EventView& event, const icaltimetype& startValue, const icaltimetype& endValue,
           bool isSeries, const Instant* knownStart = nullptr) {
    const char* startZone = event.start.tzid;
    const char* endZone = isSeries ? startZone : (event.endTzid ? event.endTzid : startZone);
    Occurrence occurrence;
    occurrence.start = knownStart ? *knownStart : zones_.toUtc(startValue, startZone);
    // A single event or a moved occurrence may lie past the end as well.
    if (!(occurrence.start < until_)) return;
    occurrence.end = zones_.toUtc(endValue, endZone);
    occurrence.allDay = event.text->markedAllDay || startValue.is_date;
    occurrence.text = event.text;
    occurrences_.push_back(std::move(occurrence));
  }

  ZoneResolver zones_;
  Instant until_;
  std::vector<EventView> events_;
  std::vector<std::size_t> masters_;
  std::vector<std::size_t> extras_;
  std::vector<std::unique_ptr<Exception>> attached_;
  std::vector<std::unique_ptr<Exception>> orphans_;
  std::vector<Occurrence> occurrences_;
};

}  // namespace

void Calendar::Free::operator()(icalcomponent_impl* root) const {
  const std::scoped_lock lock(libicalLock());
  icalcomponent_free(root);
}

Calendar parseCalendar(std::string_view text) {
  const std::string terminated(text);
  const std::scoped_lock lock(libicalLock());
  icalcomponent* root = icalparser_parse_string(terminated.c_str());
  icalcomponent* top = root;
  if (root != nullptr && icalcomponent_isa(root) == ICAL_XROOT_COMPONENT) {
    top = icalcomponent_get_first_component(root, ICAL_ANY_COMPONENT);
  }
  if (top == nullptr) {
    if (root != nullptr) icalcomponent_free(root);
    throw std::runtime_error(
        "The calendar could not be read: the text is not in iCalendar format.");
  }
  return Calendar(root, top);
}

std::vector<Occurrence> expandOccurrences(const Calendar& calendar, const Instant& until) {
  const std::scoped_lock lock(libicalLock());
  Expansion expansion(calendar.component(), until);
  return expansion.run(calendar.component());
}

std::optional<std::string> resolveTzid(std::string_view tzid) {
  std::string name = core::trim(tzid);
  if (name.starts_with('"')) name.erase(0, 1);
  if (name.ends_with('"')) name.pop_back();
  if (const auto iana = ianaNameOfWindowsZone(name)) return std::string(*iana);
  if (name.find('/') != std::string::npos && core::isValidZone(name)) return name;
  return std::nullopt;
}

}  // namespace vetrolog::collect::teams
