/*
 * Compares complete output strings of the markup helpers, so one lost, extra or doubly escaped
 * byte fails a case. Plain values have to come out escaped once, while SafeHtml, the type html()
 * returns, goes into a further template or writer unchanged. Several cases therefore feed the
 * result of one call into the next, and the writer case uses escapeHtml to work out its expected
 * text.
 */
#include "ui/html.h"

#include <gtest/gtest.h>

#include <list>
#include <optional>
#include <string>
#include <vector>

#include "store/database.h"

namespace vetrolog::ui {
namespace {

TEST(Html, EscapesExactlyTheFiveCharacters) {
  EXPECT_EQ(escapeHtml("<b>R&D's plan</b>"), "&lt;b&gt;R&amp;D&#039;s plan&lt;/b&gt;");
  EXPECT_EQ(escapeHtml("\"quoted\" & 'single'"), "&quot;quoted&quot; &amp; &#039;single&#039;");
  // An entity in the input gets no special treatment: its ampersand is escaped again, so escaping
  // the same text twice changes it twice.
  EXPECT_EQ(escapeHtml("already &amp; escaped"), "already &amp;amp; escaped");
  EXPECT_EQ(escapeHtml("café — ✓ `x` = {y} / \\ #"), "café — ✓ `x` = {y} / \\ #");
  EXPECT_EQ(escapeHtml(""), "");
}

// Text is read a block of bytes at a time: a special character must be found
// at every place, in a block, after the last one and in text shorter than a
// block, next to any other byte.
TEST(Html, EscapesCharactersAtEveryPlaceOfLongText) {
  const std::vector<std::pair<char, std::string>> specials = {
      {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\'', "&#039;"}};
  // The bytes from 0x80 up are negative where char is signed, and a NUL would end a C string. '%'
  // is the neighbour of '&' in ASCII and '=' lies between '<' and '>', so a range check that is
  // off by one would show here.
  for (const char filler : {'x', '\x80', '\xff', '\0', '%', '='}) {
    for (const auto& [special, entity] : specials) {
      // Shorter than a block, a block and a bit, several blocks; `at` past
      // the end stands for none.
      for (const std::size_t size : {1, 7, 15, 16, 17, 27, 31, 32, 33, 47}) {
        for (std::size_t at = 0; at <= size; ++at) {
          std::string text(size, filler);
          std::string expected = text;
          if (at < size) {
            text[at] = special;
            // With size 7 and at 2 this is two fillers, the entity and four fillers.
            expected = std::string(at, filler) + entity + std::string(size - 1 - at, filler);
          }
          EXPECT_EQ(escapeHtml(text), expected) << size << " " << at << " " << special;
        }
      }
    }
  }
  EXPECT_EQ(escapeHtml("\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7 <b> \xe2\x9c\x93&&"),
            "\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7 &lt;b&gt; \xe2\x9c\x93&amp;&amp;");
}

// A writer grows past the room it was given, also where a text needs more
// room than is left, and keeps every piece in order.
TEST(Html, WriterGrowsPastItsRoomAndKeepsEveryPiece) {
  // The fixed tags alone take 16 bytes a row, 9,600 for 600 rows, so even the room of 5000 is
  // outgrown.
  for (const std::size_t capacity : {0, 1, 64, 5000}) {
    MarkupWriter out(capacity);
    std::string expected;
    for (int i = 0; i < 600; ++i) {
      // The length runs from 0 to 36 and starts over. Each third value also ends in the five
      // special characters, which grow from 5 bytes to 25 when escaped, so the room needed is not
      // the length of the text.
      const std::string value =
          std::string(static_cast<std::size_t>(i % 37), static_cast<char>('a' + i % 26)) +
          (i % 3 == 0 ? "<&\"'>" : "");
      out.fixed("<td>").text(value).number(i - 300).markup(html("<i>{}</i>", i)).fixed("</td>");
      expected += "<td>" + escapeHtml(value) + std::to_string(i - 300) + "<i>" + std::to_string(i) +
                  "</i></td>";
    }
    EXPECT_EQ(std::move(out).finish().str(), expected) << capacity;
  }
}

TEST(Html, PlacesValuesEscapedAndFragmentsUnchanged) {
  const std::string title = "<b>R&D's plan</b>";
  // The quote in the first value becomes an entity, so the value cannot end the class attribute
  // and start another one.
  EXPECT_EQ(html("<td class=\"{}\">{}</td>", "tone-1\" onclick=\"x", title).str(),
            "<td class=\"tone-1&quot; onclick=&quot;x\">&lt;b&gt;R&amp;D&#039;s "
            "plan&lt;/b&gt;</td>");
  const SafeHtml bold = html("<b>{}</b>", "a&b");
  EXPECT_EQ(html("<p>{}</p>", bold).str(), "<p><b>a&amp;b</b></p>");
  EXPECT_EQ(html("<p>{{fixed}}</p>").str(), "<p>{fixed}</p>");
}

TEST(Html, ConvertsEachKindOfValue) {
  const std::optional<std::string> none;
  const std::optional<int> zero = 0;
  EXPECT_EQ(html("[{}]", 0).str(), "[0]");
  // An optional counts as empty only when it holds nothing; a held 0 is still written.
  EXPECT_EQ(html("[{}]", zero).str(), "[0]");
  EXPECT_EQ(html("[{}]", 42L).str(), "[42]");
  EXPECT_EQ(html("[{}]", 1.5).str(), "[1.5]");
  // False writes nothing, unlike the number 0, while true writes the word.
  EXPECT_EQ(html("[{}]", false).str(), "[]");
  EXPECT_EQ(html("[{}]", true).str(), "[true]");
  EXPECT_EQ(html("[{}]", none).str(), "[]");
  EXPECT_EQ(html("[{}]", std::nullopt).str(), "[]");
  EXPECT_EQ(html("[{}]", std::string_view("<")).str(), "[&lt;]");
  EXPECT_EQ(html("[{}|{}|{}]", store::Value{}, store::Value{std::int64_t{7}},
                 store::Value{std::string("a<b")})
                .str(),
            "[|7|a&lt;b]");
}

TEST(Html, PlacesListsWithoutSeparators) {
  const std::vector<SafeHtml> cells{html("<td>{}</td>", 1), html("<td>{}</td>", "<2>")};
  EXPECT_EQ(html("<tr>{}</tr>", cells).str(), "<tr><td>1</td><td>&lt;2&gt;</td></tr>");
  // Plain strings in a list are escaped one by one, just as single values are.
  EXPECT_EQ(html("{}", std::list<std::string>{"a&", "b"}).str(), "a&amp;b");
  EXPECT_EQ(html("[{}]", std::vector<SafeHtml>{}).str(), "[]");
}

TEST(Html, JoinsWithTheEscapedSeparator) {
  EXPECT_EQ(joinHtml(std::vector<std::string>{"a", "<b>", "c"}, " & ").str(),
            "a &amp; &lt;b&gt; &amp; c");
  EXPECT_EQ(joinHtml(std::vector<SafeHtml>{html("<i>x</i>"), html("<i>y</i>")}, ", ").str(),
            "<i>x</i>, <i>y</i>");
  EXPECT_EQ(joinHtml(std::vector<int>{}, ", ").str(), "");
}

// Each piece gets its own bdi element, which keeps the direction of a right-to-left piece from
// reordering the separator or its neighbours.
TEST(Html, IsolatesEachPieceAndEscapesPiecesSeparatorAndClass) {
  const std::vector<std::string_view> pieces{"\u05e9\u05dc\u05d5\u05dd", "<b>", "09:00"};
  EXPECT_EQ(isolatedPieces("sub", pieces, " & ").str(),
            "<span class=\"sub\"><bdi>\u05e9\u05dc\u05d5\u05dd</bdi> &amp; <bdi>&lt;b&gt;</bdi>"
            " &amp; <bdi>09:00</bdi></span>");
  EXPECT_EQ(isolatedPieces("a\"b", std::vector<std::string_view>{"x"}, ", ").str(),
            "<span class=\"a&quot;b\"><bdi>x</bdi></span>");
  // Without pieces there is no empty span either.
  EXPECT_EQ(isolatedPieces("sub", std::vector<std::string_view>{}, ", ").str(), "");
}

}  // namespace
}  // namespace vetrolog::ui
