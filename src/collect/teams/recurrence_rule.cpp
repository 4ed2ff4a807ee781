#include "collect/teams/recurrence_rule.h"

namespace vetrolog::collect::teams {
namespace {

namespace chrono = std::chrono;

bool isEmpty(const short* list) {
  return list[0] == ICAL_RECURRENCE_ARRAY_MAX;
}

chrono::sys_days dateOf(const icaltimetype& time) {
  return chrono::sys_days(chrono::year(time.year) /
                          chrono::month(static_cast<unsigned>(time.month)) /
                          chrono::day(static_cast<unsigned>(time.day)));
}

// libical numbers the weekdays from Sunday = 1.
unsigned chronoWeekday(int libicalWeekday) {
  return static_cast<unsigned>(libicalWeekday - 1);
}

}  // namespace

bool RuleIterator::isSimple(const icalrecurrencetype& rule) {
  if (rule.freq != ICAL_DAILY_RECURRENCE && rule.freq != ICAL_WEEKLY_RECURRENCE) return false;
  if (rule.rscale != nullptr || rule.interval < 1) return false;
  if (!isEmpty(rule.by_second) || !isEmpty(rule.by_minute) || !isEmpty(rule.by_hour) ||
      !isEmpty(rule.by_month_day) || !isEmpty(rule.by_year_day) || !isEmpty(rule.by_week_no) ||
      !isEmpty(rule.by_month) || !isEmpty(rule.by_set_pos)) {
    return false;
  }
  for (int i = 0; i < ICAL_BY_DAY_SIZE && rule.by_day[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i) {
    if (icalrecurrencetype_day_position(rule.by_day[i]) != 0) return false;
  }
  return true;
}

RuleIterator::RuleIterator(const icalrecurrencetype& rule, const icaltimetype& dtstart,
                           Engine engine)
    : rule_(rule), dtstart_(dtstart) {
  const chrono::year_month_day date{chrono::year(dtstart.year),
                                    chrono::month(static_cast<unsigned>(dtstart.month)),
                                    chrono::day(static_cast<unsigned>(dtstart.day))};
  simple_ = engine == Engine::automatic && isSimple(rule) && date.ok();
  if (!simple_) {
    library_.reset(icalrecur_iterator_new(rule, dtstart));
    return;
  }
  first_ = dateOf(dtstart);
  bool anyDay = false;
  for (int i = 0; i < ICAL_BY_DAY_SIZE && rule.by_day[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i) {
    days_[chronoWeekday(icalrecurrencetype_day_day_of_week(rule.by_day[i]))] = true;
    anyDay = true;
  }
  if (rule.freq == ICAL_DAILY_RECURRENCE) {
    if (!anyDay) days_.fill(true);
    period_ = first_;
    return;
  }
  if (!anyDay) days_[chrono::weekday(first_).c_encoding()] = true;
  const unsigned weekStart =
      rule.week_start == ICAL_NO_WEEKDAY ? 1U : chronoWeekday(rule.week_start);
  const unsigned back = (chrono::weekday(first_).c_encoding() + 7U - weekStart) % 7U;
  period_ = first_ - chrono::days(back);
}

bool RuleIterator::passedUntil(const icaltimetype& time) const {
  if (icaltime_is_null_time(rule_.until)) return false;
  // As libical compares: a date-only end is midnight of that day.
  icaltimetype until = rule_.until;
  icaltimetype value = time;
  until.zone = nullptr;
  value.zone = nullptr;
  return icaltime_compare(value, until) > 0;
}

icaltimetype RuleIterator::nextSimple() {
  if (done_ || (rule_.count > 0 && yielded_ >= rule_.count)) return icaltime_null_time();
  // The latest a rule is followed, as libical stops too.
  constexpr chrono::sys_days kEnd = chrono::year(2582) / 1 / 1;
  while (period_ < kEnd) {
    chrono::sys_days day;
    if (rule_.freq == ICAL_DAILY_RECURRENCE) {
      day = period_;
      period_ += chrono::days(rule_.interval);
      if (!days_[chrono::weekday(day).c_encoding()]) continue;
    } else {
      if (dayInWeek_ == 7) {
        dayInWeek_ = 0;
        period_ += chrono::days(7 * rule_.interval);
        continue;
      }
      day = period_ + chrono::days(dayInWeek_++);
      if (day < first_ || !days_[chrono::weekday(day).c_encoding()]) continue;
    }
    const chrono::year_month_day date(day);
    icaltimetype time = dtstart_;
    time.year = static_cast<int>(date.year());
    time.month = static_cast<int>(static_cast<unsigned>(date.month()));
    time.day = static_cast<int>(static_cast<unsigned>(date.day()));
    if (passedUntil(time)) break;
    ++yielded_;
    return time;
  }
  done_ = true;
  return icaltime_null_time();
}

icaltimetype RuleIterator::next() {
  if (simple_) return nextSimple();
  if (!library_) return icaltime_null_time();
  return icalrecur_iterator_next(library_.get());
}

}  // namespace vetrolog::collect::teams
