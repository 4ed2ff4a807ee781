#include "collect/ticket_refs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vetrolog::collect {
namespace {

TEST(TicketRefFinder, FindsKeysOnlyAtWordBoundaries) {
  const TicketRefFinder refs("KOMB, DEVOPS");
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"KOMB-12 fix login", "KOMB-12"},
      {"feature/komb-12-login", "KOMB-12"},
      {"see DevOps-7", "DEVOPS-7"},
      {"KOMB-0042", "KOMB-0042"},
      {"KOMB-12.3", "KOMB-12"},
      {"(KOMB-12)", "KOMB-12"},
      {"\u00e9KOMB-12\u00e9", "KOMB-12"},
      {"KOMB-12a", std::nullopt},
      {"XKOMB-12", std::nullopt},
      {"KOMB-12_3", std::nullopt},
      {"1KOMB-12", std::nullopt},
      {"KOMB- 12", std::nullopt},
      {"KOMB-", std::nullopt},
      {"KOMB12", std::nullopt},
      {"OTHER-5", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(refs.find(text), expected) << text;
}

TEST(TicketRefFinder, LeftmostKeyOfTheFirstTextWithOneWins) {
  for (const char* setting : {"KOMB,DEVOPS", "DEVOPS,KOMB"}) {
    const TicketRefFinder refs(setting);
    EXPECT_EQ(refs.find("DEVOPS-7 then KOMB-12"), "DEVOPS-7") << setting;
    EXPECT_EQ(refs.find("KOMB-12 then DEVOPS-7"), "KOMB-12") << setting;
  }
  const TicketRefFinder refs("KOMB");
  const std::optional<std::string> none;
  EXPECT_EQ(refs.find("#4 Fix login", "feature/komb-9", "KOMB-1"), "KOMB-9");
  EXPECT_EQ(refs.find(none, "KOMB-3 body"), "KOMB-3");
  EXPECT_EQ(refs.find("komb-5", "KOMB-6"), "KOMB-5");
  EXPECT_EQ(refs.find("nothing", none), std::nullopt);
  EXPECT_EQ(refs.find(), std::nullopt);
}

TEST(TicketRefFinder, EmptyOrBlankSettingFindsNothing) {
  for (const char* setting : {"", "   ", " , ,,", "\t"}) {
    EXPECT_EQ(TicketRefFinder(setting).find("KOMB-12"), std::nullopt) << '"' << setting << '"';
  }
  EXPECT_EQ(TicketRefFinder(" ,KOMB , ").find("komb-1"), "KOMB-1");
}

TEST(TicketRefFinder, KeysMatchLiterally) {
  EXPECT_EQ(TicketRefFinder("A_1").find("a_1-2"), "A_1-2");
  EXPECT_EQ(TicketRefFinder("K.B").find("KXB-1 K.B-2"), "K.B-2");
  EXPECT_EQ(TicketRefFinder("A+").find("AA-1 A+-3"), "A+-3");
  // Only ASCII letters fold: the long s and the Kelvin sign are other characters.
  EXPECT_EQ(TicketRefFinder("BASE").find("ba\u017Fe-1"), std::nullopt);
  EXPECT_EQ(TicketRefFinder("KOMB").find("a\u212AOMB-12"), std::nullopt);
  EXPECT_THROW(TicketRefFinder("KO\xff"), std::runtime_error);
}

}  // namespace
}  // namespace vetrolog::collect
