#include "collect/teams/recurrence_rule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vetrolog::collect::teams {
namespace {

std::vector<std::string> starts(const std::string& rule, const std::string& dtstart,
                                RuleIterator::Engine engine) {
  RuleIterator iterator(icalrecurrencetype_from_string(rule.c_str()),
                        icaltime_from_string(dtstart.c_str()), engine);
  std::vector<std::string> list;
  for (int i = 0; i < 400; ++i) {
    const icaltimetype time = iterator.next();
    if (icaltime_is_null_time(time)) break;
    list.emplace_back(icaltime_as_ical_string(time));
  }
  return list;
}

// The walk by date arithmetic gives what libical's iterator gives.
TEST(RuleIterator, DailyAndWeeklyRulesAgreeWithLibical) {
  const std::vector<std::string> rules = {
      "FREQ=DAILY",
      "FREQ=DAILY;INTERVAL=3",
      "FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR",
      "FREQ=DAILY;INTERVAL=2;BYDAY=SA,SU;COUNT=20",
      "FREQ=DAILY;UNTIL=20240701T090000",
      "FREQ=DAILY;UNTIL=20240701",
      "FREQ=WEEKLY",
      "FREQ=WEEKLY;COUNT=10",
      "FREQ=WEEKLY;BYDAY=MO,TH",
      "FREQ=WEEKLY;INTERVAL=2;BYDAY=TU,FR;WKST=MO",
      "FREQ=WEEKLY;INTERVAL=2;BYDAY=SU,TU;WKST=SU",
      "FREQ=WEEKLY;INTERVAL=3;BYDAY=MO,WE,FR;COUNT=25",
      "FREQ=WEEKLY;UNTIL=20241231T235959;BYDAY=WE",
      "FREQ=WEEKLY;INTERVAL=1;BYDAY=SA;WKST=SU;UNTIL=20250301",
  };
  const std::vector<std::string> dtstarts = {"20240603T090000", "20240606T140000",
                                             "20240609T083000", "20240229T120000", "20240604"};
  for (const std::string& rule : rules) {
    ASSERT_TRUE(RuleIterator::isSimple(icalrecurrencetype_from_string(rule.c_str()))) << rule;
    for (const std::string& dtstart : dtstarts) {
      EXPECT_EQ(starts(rule, dtstart, RuleIterator::Engine::automatic),
                starts(rule, dtstart, RuleIterator::Engine::library))
          << rule << " from " << dtstart;
    }
  }
  for (const char* other :
       {"FREQ=MONTHLY;BYDAY=2TU", "FREQ=WEEKLY;BYDAY=1MO", "FREQ=DAILY;BYMONTH=6", "FREQ=YEARLY"}) {
    EXPECT_FALSE(RuleIterator::isSimple(icalrecurrencetype_from_string(other))) << other;
  }
}

}  // namespace
}  // namespace vetrolog::collect::teams
