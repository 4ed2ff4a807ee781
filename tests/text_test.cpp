#include "core/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace vetrolog::core {
namespace {

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out.append(piece);
  return out;
}

TEST(Text, TruncateKeepsShortTextAndDropsBlanksBeforeTheMarker) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string marker;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"abcde", 5, "...", "abcde"},
      {"abcdef", 5, "...", "abcde..."},
      {"ab  \tcdef", 5, "...", "ab..."},
      {"ab\u00a0\u3000cd", 4, "\u2026", "ab\u2026"},
      {"\U0001F600\U0001F601x", 2, "\u2026", "\U0001F600\U0001F601\u2026"},
      {"", 0, "...", ""},
      {"a", 0, "...", "..."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(truncate(c.text, c.max, c.marker), c.expected) << c.text << " / " << c.max;
  }
}

TEST(Text, CutToCountsCodePointsAndNeverSplitsOne) {
  const std::string emoji = "\U0001F600";
  EXPECT_EQ(cutTo(repeat(emoji, 256), 255), repeat(emoji, 255));
  EXPECT_EQ(cutTo("h\u00e9llo", 2), "h\u00e9");
  EXPECT_EQ(cutTo("abc", 3), "abc");
  EXPECT_EQ(characterCount(repeat(emoji, 256)), 256U);
}

TEST(Text, InvalidUtf8CountsByteByByteAndIsKept) {
  // A stray continuation byte, a cut-off sequence and an encoded surrogate.
  const std::string bad = "a\x80\xe2\x82 \xed\xa0\x80z";
  EXPECT_EQ(characterCount(bad), 9U);
  EXPECT_EQ(cutTo(bad, 2), "a\x80");
  EXPECT_EQ(cutTo(bad, 100), bad);
  EXPECT_EQ(truncate(bad, 4, "..."), "a\x80\xe2\x82...");
  EXPECT_EQ(trim(" \xff "), "\xff");
  EXPECT_EQ(toWordCase("\xff"
                       "ab"),
            "\xff"
            "Ab");
  EXPECT_EQ(toUpperCase("a\xc3"), "A\xc3");
  EXPECT_EQ(toSnakeCase("\xc3 x"), "\xc3_x");
}

TEST(Text, TrimAndIsFilled) {
  EXPECT_EQ(trim(" \t\n a b \r\u00a0\u2028\ufeff"), "a b");
  EXPECT_EQ(trim(""), "");
  EXPECT_EQ(trim(" \u3000 "), "");
  EXPECT_EQ(trim("a \u2028\tb"), "a \u2028\tb");
  EXPECT_EQ(trim("a\u00a0"), "a");
  EXPECT_EQ(trim("\u00a0a\x1f"), "a\x1f");
  // ASCII white space cut first, then white space beyond ASCII, in any order.
  EXPECT_EQ(trim(" \u3000 x y\t\u2028 \n"), "x y");
  EXPECT_EQ(trim("\r\n \t"), "");
  EXPECT_EQ(trim("  x\u00e9 "), "x\u00e9");
  EXPECT_EQ(trim(" \xe2\x82 "), "\xe2\x82") << "a cut-off sequence is not white space";

  EXPECT_FALSE(isFilled(std::nullopt));
  EXPECT_FALSE(isFilled(std::optional<std::string>{}));
  EXPECT_FALSE(isFilled(""));
  EXPECT_FALSE(isFilled(std::string(" \t\n")));
  EXPECT_TRUE(isFilled(std::optional<std::string>{" x "}));
  EXPECT_TRUE(isFilled(std::string_view("0")));
}

TEST(Text, SeparatorHelpers) {
  struct Case {
    std::string text;
    std::string separator;
    std::string after, afterLast, before, beforeLast;
  };
  const std::vector<Case> cases = {
      {"a/b/c", "/", "b/c", "c", "a", "a/b"},      {"a/b/", "/", "b/", "", "a", "a/b"},
      {"abc", "", "abc", "abc", "abc", "abc"},     {"abc", "x", "abc", "abc", "abc", "abc"},
      {"a::b::c", "::", "b::c", "c", "a", "a::b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.separator);
    EXPECT_EQ(textAfter(c.text, c.separator), c.after);
    EXPECT_EQ(textAfterLast(c.text, c.separator), c.afterLast);
    EXPECT_EQ(textBefore(c.text, c.separator), c.before);
    EXPECT_EQ(textBeforeLast(c.text, c.separator), c.beforeLast);
  }
}

TEST(Text, TextBetween) {
  EXPECT_EQ(textBetween("fix (ui) (core) done", "(", ")"), "ui) (core");
  EXPECT_EQ(textBetween("feat(scope: x", "(", ")"), "scope: x");
  EXPECT_EQ(textBetween("no open)", "(", ")"), "no open");
  EXPECT_EQ(textBetween("a(b)", "", ")"), "a(b)");
  EXPECT_EQ(textBetween("a(b)", "(", ""), "a(b)");
}

TEST(Text, ToSnakeCase) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"commented_on", "commented_on"},
      {"pushed", "pushed"},
      {"MergeRequest", "merge_request"},
      {"mergeRequest", "merge_request"},
      {"Merge request", "merge_request"},
      {"  opened  Issue ", "opened_issue"},
      {"DiffNote", "diff_note"},
      {"accepted", "accepted"},
      {"", ""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(toSnakeCase(text), expected) << text;
}

TEST(Text, ToWordCase) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"o'neil", "O'neil"},
      {"o\u2019neil", "O\u2019neil"},
      {"day page", "Day Page"},
      {"day-PAGE", "Day-Page"},
      {"ui.core:main", "Ui.core:main"},
      {"e\u0301cole du\u0301 x", "E\u0301cole Du\u0301 X"},
      {"\u00e9t\u00c9", "\u00c9t\u00e9"},
      {"api2x v2", "Api2X V2"},
      {"a^b`c_d/e f\tG", "A^b`c_D/E F\tG"},
      {"", ""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(toWordCase(text), expected) << text;
}

TEST(Text, PluralUniqueAndEscape) {
  EXPECT_EQ(plural(0, "event"), "0 event");
  EXPECT_EQ(plural(1, "event"), "1 event");
  EXPECT_EQ(plural(2, "event"), "2 events");
  EXPECT_EQ(plural(-3, "commit"), "-3 commit");
  EXPECT_EQ(plural(std::numeric_limits<std::int64_t>::min(), "x"), "-9223372036854775808 x");
  EXPECT_EQ(plural(std::numeric_limits<std::int64_t>::max(), "x"), "9223372036854775807 xs");

  EXPECT_EQ(unique(std::vector<std::string>{"b", "a", "b", "c", "a"}),
            (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_TRUE(unique(std::vector<int>{}).empty());

  EXPECT_EQ(escapeRegex("KOMB_2"), "KOMB_2");
  EXPECT_EQ(escapeRegex(".*+?^${}()|[]\\/-a"), "\\.\\*\\+\\?\\^\\$\\{\\}\\(\\)\\|\\[\\]\\\\\\/-a");
}

TEST(Text, ErrorMessage) {
  const auto thrown = [](auto value) {
    try {
      throw value;
    } catch (...) {
      return std::current_exception();
    }
  };
  EXPECT_EQ(errorMessage(std::runtime_error("Disk full")), "Disk full");
  EXPECT_EQ(errorMessage(thrown(std::invalid_argument("Bad day"))), "Bad day");
  EXPECT_EQ(errorMessage(thrown(std::string("plain text"))), "plain text");
  EXPECT_EQ(errorMessage(thrown("literal")), "literal");
  EXPECT_EQ(errorMessage(thrown(42)), "Unknown error");
  EXPECT_EQ(errorMessage(std::exception_ptr{}), "");
}

}  // namespace
}  // namespace vetrolog::core

namespace vetrolog::core {
namespace {

TEST(Text, ParseNumberReadsDecimalNumbersOnly) {
  const std::vector<std::pair<std::string, std::optional<double>>> cases = {
      {"60", 60},
      {" 1.5 ", 1.5},
      {"1e3", 1000},
      {"-5", -5},
      {"+2", 2},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"+-1", std::nullopt},
      {"1,5", std::nullopt},
      {"0x10", std::nullopt},
      {"inf", std::nullopt},
      {"12abc", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parseNumber(text), expected) << text;
}

}  // namespace
}  // namespace vetrolog::core
