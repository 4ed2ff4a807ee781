#include "core/json_helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vetrolog::core {
namespace {

TEST(ParseJsonOr, GivesTheFallbackForEmptyMalformedNullAndMissingText) {
  const Json fallback = {{"fallback", true}};
  EXPECT_EQ(parseJsonOr("", fallback), fallback);
  EXPECT_EQ(parseJsonOr("{\"a\":", fallback), fallback);
  EXPECT_EQ(parseJsonOr("null", fallback), fallback);
  EXPECT_EQ(parseJsonOr("[1] trailing", fallback), fallback);
  EXPECT_EQ(parseJsonOr(std::optional<std::string>{}, fallback), fallback);

  EXPECT_EQ(parseJsonOr("{\"a\":[1,2]}", fallback), Json({{"a", {1, 2}}}));
  EXPECT_EQ(parseJsonOr(" 42 ", fallback), Json(42));
  EXPECT_EQ(parseJsonOr("false", fallback), Json(false));
  EXPECT_EQ(parseJsonOr(std::optional<std::string>("[]"), fallback), Json::array());
}

std::string nested(std::size_t depth, std::string_view inside = "1") {
  return std::string(depth, '[') + std::string(inside) + std::string(depth, ']');
}

TEST(JsonDepth, RefusesTextsNestedDeeperThanTheLimit) {
  struct Case {
    std::string text;
    bool within;
  };
  const std::vector<Case> cases = {
      {nested(kMaxJsonDepth), true},
      {nested(kMaxJsonDepth + 1), false},
      {nested(100'000), false},
      {"{\"a\":" + nested(kMaxJsonDepth - 1) + "}", true},
      // Brackets in strings, escaped quotes too, are no nesting.
      {"[\"" + std::string(1000, '[') + "\"]", true},
      {"[\"\\\"" + std::string(1000, '{') + "\"]", true},
      // A cut-off text counts its open brackets all the same.
      {std::string(kMaxJsonDepth + 1, '{'), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nestsWithin(c.text), c.within) << c.text.substr(0, 40);
    EXPECT_EQ(tryParseJson(c.text).has_value(), c.within) << c.text.substr(0, 40);
    EXPECT_EQ(parseJsonOr(c.text, "fallback") == Json("fallback"), !c.within);
  }
}

TEST(JsonReaders, FollowPathsAndReadOnlyTheRightKindOfValue) {
  const Json item = Json::parse(R"({
    "sha": "abc", "id": 12, "big": 18446744073709551615, "text_id": "77",
    "commit": {"author": {"date": "2024-01-02T03:04:05Z"}, "message": null},
    "@odata.nextLink": "https://next", "size": 3.9, "negative": -2.5, "huge": 1e300,
    "flag": true, "off": false, "count_text": "5", "items": [1, 2], "payload": {}
  })");

  EXPECT_EQ(textAt(item, "sha"), "abc");
  EXPECT_EQ(textAt(item, {"commit", "author", "date"}), "2024-01-02T03:04:05Z");
  EXPECT_EQ(textAt(item, "@odata.nextLink"), "https://next");
  EXPECT_EQ(textAt(item, "id"), std::nullopt);
  EXPECT_EQ(textAt(item, {"commit", "message"}), std::nullopt);
  EXPECT_EQ(textAt(item, {"sha", "deeper"}), std::nullopt);
  EXPECT_EQ(textAt(Json::array(), "sha"), std::nullopt);
  EXPECT_EQ(textAtOr(item, {"commit", "message"}, "none"), "none");

  EXPECT_EQ(idTextAt(item, "id"), "12");
  EXPECT_EQ(idTextAt(item, "text_id"), "77");
  EXPECT_EQ(idTextAt(item, "big"), "18446744073709551615");
  EXPECT_EQ(idTextAt(item, "size"), std::nullopt);

  EXPECT_EQ(numberAt(item, "size"), 3.9);
  EXPECT_EQ(numberAt(item, "flag"), std::nullopt);
  EXPECT_EQ(numberAt(item, "count_text"), std::nullopt);
  EXPECT_EQ(integerAt(item, "size"), 3);
  EXPECT_EQ(integerAt(item, "negative"), -2);
  EXPECT_EQ(integerAt(item, "id"), 12);
  EXPECT_EQ(integerAt(item, "huge"), std::nullopt);
  EXPECT_EQ(integerAt(item, "big"), std::nullopt);
  EXPECT_EQ(integerAt(item, "count_text"), std::nullopt);

  EXPECT_TRUE(isTrueAt(item, "flag"));
  EXPECT_FALSE(isTrueAt(item, "off"));
  EXPECT_FALSE(isTrueAt(item, "sha"));
  EXPECT_FALSE(isTrueAt(item, "missing"));

  EXPECT_TRUE(hasAt(item, "payload"));
  EXPECT_FALSE(hasAt(item, {"commit", "message"}));
  EXPECT_NE(findAt(item, {"commit", "message"}), nullptr);
  EXPECT_EQ(findAt(item, {"commit", "missing"}), nullptr);

  EXPECT_EQ(listAt(item, "items"), Json({1, 2}));
  EXPECT_EQ(listAt(item, "payload"), Json::array());
  EXPECT_EQ(listAt(item, "missing"), Json::array());
  EXPECT_EQ(objectAt(item, {"commit", "author"}).size(), 1U);
  EXPECT_EQ(objectAt(item, "items"), Json::object());
}

}  // namespace
}  // namespace vetrolog::core
