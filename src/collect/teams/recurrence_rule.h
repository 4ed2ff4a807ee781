#pragma once

#include <libical/ical.h>

#include <array>
#include <chrono>
#include <memory>

namespace vetrolog::collect::teams {

// The starts that one RRULE gives from DTSTART on, in ascending order, as
// libical's iterator gives them (COUNT counts these starts; UNTIL is compared
// with the wall clock of DTSTART and includes its own instant). Daily and
// weekly rules whose only other part is a list of plain weekdays (what
// Outlook writes for nearly every series) are walked here by date
// arithmetic; libical's own iterator, which goes through ICU's calendar for
// every step and is some hundred times slower, walks every other rule.
class RuleIterator {
 public:
  enum class Engine { automatic, library };

  RuleIterator(const icalrecurrencetype& rule, const icaltimetype& dtstart,
               Engine engine = Engine::automatic);

  // False when libical refuses the rule; such a rule gives no start.
  bool valid() const { return simple_ || library_ != nullptr; }
  // The next start, or the null time when the rule has no more.
  icaltimetype next();

  // Whether the rule can be walked by date arithmetic.
  static bool isSimple(const icalrecurrencetype& rule);

 private:
  struct FreeIterator {
    void operator()(icalrecur_iterator* iterator) const { icalrecur_iterator_free(iterator); }
  };

  icaltimetype nextSimple();
  bool passedUntil(const icaltimetype& time) const;

  icalrecurrencetype rule_;
  icaltimetype dtstart_;
  std::unique_ptr<icalrecur_iterator, FreeIterator> library_;
  bool simple_ = false;

  // The walk by date arithmetic.
  std::array<bool, 7> days_{};  // by chrono weekday, Sunday = 0
  std::chrono::sys_days first_{};
  std::chrono::sys_days period_{};  // the day (daily) or the week start (weekly) being walked
  int dayInWeek_ = 0;               // weekly: the next of the week's seven days to look at
  int yielded_ = 0;
  bool done_ = false;
};

}  // namespace vetrolog::collect::teams
