#include "core/json_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vetrolog::core {
namespace {

using ::testing::ElementsAreArray;

TEST(JsonText, FindsEachElementOfAnArrayAsItStands) {
  struct Case {
    const char* text;
    std::vector<std::string_view> elements;
  };
  const std::vector<Case> cases = {
      {R"([1, "a]\"", {"b": [2, {"c": "}"}]}, null, true, -1.5e3])",
       {"1", R"("a]\"")", R"({"b": [2, {"c": "}"}]})", "null", "true", "-1.5e3"}},
      {" \n[ \n {\"x\" : 1 } ,\t[ ] \r\n]\n ", {R"({"x" : 1 })", "[ ]"}},
      // A string that ends in an escaped backslash ends at its quote.
      {R"j(["a\\", "b\\\"]", [")"]])j", {R"("a\\")", R"("b\\\"]")", R"j([")"])j"}},
      {R"(["\u005d", {"\"": "{"}])", {R"("\u005d")", R"({"\"": "{"})"}},
      {"[]", {}},
      {"[ ]", {}},
      {R"({"a": [1]})", {}},
      {R"("[1, 2]")", {}},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(jsonElementTexts(c.text), ElementsAreArray(c.elements)) << c.text;
    // Each text reads as the element the parser gives.
    const Json list = Json::parse(c.text);
    if (!list.is_array()) continue;
    const auto elements = listElements(list, c.text);
    ASSERT_EQ(elements.size(), c.elements.size()) << c.text;
    for (const JsonElement& element : elements)
      EXPECT_EQ(Json::parse(element.text), element.value) << c.text;
  }
}

TEST(JsonText, FindsTheValueAtAPathAsTheParserReadsIt) {
  struct Case {
    const char* text;
    std::vector<std::string_view> path;
    std::optional<std::string_view> found;
  };
  const char* page = R"( {"total_count": 2, "note": "\"items\": [9]",
      "items" : [1, {"items": 3}] ,"fields": {"comment": {"comments": [ ]}}} )";
  const std::vector<Case> cases = {
      {page, {"items"}, R"([1, {"items": 3}])"},
      {page, {"total_count"}, "2"},
      {page, {"fields", "comment", "comments"}, "[ ]"},
      {page, {"fields", "comment"}, R"({"comments": [ ]})"},
      {page, {"missing"}, std::nullopt},
      {page, {"total_count", "items"}, std::nullopt},
      {page, {"note", "items"}, std::nullopt},
      // Of repeated keys the last counts; escaped keys are read as they read.
      {R"({"items": [1], "items": [2, 3]})", {"items"}, "[2, 3]"},
      {R"({"it\u0065ms": [4], "item\"s": [5]})", {"items"}, "[4]"},
      {R"({"it\u0065ms": [4], "item\"s": [5]})", {"item\"s"}, "[5]"},
      {"[1, 2]", {"items"}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> found;
    switch (c.path.size()) {
      case 1:
        found = jsonTextAt(c.text, c.path[0]);
        break;
      case 2:
        found = jsonTextAt(c.text, {c.path[0], c.path[1]});
        break;
      default:
        found = jsonTextAt(c.text, {c.path[0], c.path[1], c.path[2]});
        break;
    }
    EXPECT_EQ(found, c.found) << c.text << " at " << c.path[0];
  }
}

TEST(JsonText, ElementsOfAListInAnAnswer) {
  const std::string answer = R"({"items": [ {"sha": "a"},
    {"sha": "b"} ], "total_count": 2})";
  const Json document = Json::parse(answer);
  const auto items = listElementsAt(document, answer, "items");
  ASSERT_EQ(items.size(), 2U);
  EXPECT_EQ(items[0].text, R"({"sha": "a"})");
  EXPECT_EQ(&items[1].value, &document["items"][1]);
  EXPECT_TRUE(listElementsAt(document, answer, "total_count").empty());
  EXPECT_TRUE(listElementsAt(document, answer, "missing").empty());
  // A fallback for an unreadable answer holds nothing to find.
  EXPECT_TRUE(listElements(Json::array(), "[1, 2").empty());
  // Text that is not the one the list was parsed from is a mistake of the caller.
  EXPECT_THROW(listElements(Json::parse("[1, 2]"), "[1]"), std::logic_error);
}

}  // namespace
}  // namespace vetrolog::core
