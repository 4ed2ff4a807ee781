#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/json_helpers.h"

namespace vetrolog::core {

// Where the values of a JSON text stand in it, so that a record can be kept
// exactly as a service sent it instead of being written out again. These
// read text that has been parsed as valid JSON already; of other text they
// give no useful answer, but they never read past its end.

// The text of the value that `path` leads to, without the whitespace around
// it; none when a step is missing or not an object. Of keys that repeat, the
// last counts, as it does when the text is parsed.
std::optional<std::string_view> jsonTextAt(std::string_view text, JsonPath path);

// The texts of the elements of a JSON array, in order; empty when the text is
// not an array.
std::vector<std::string_view> jsonElementTexts(std::string_view arrayText);

// An element of a list in an answer: its value and its text exactly as it
// stands there. Both belong to the caller's answer and parsed document.
struct JsonElement {
  const Json& value;
  std::string_view text;
};

// The elements of `list`, which was parsed from `listText`; none when it is
// not an array or empty (a fallback for an unreadable answer). Throws std::logic_error when the
// text does not hold the list.
std::vector<JsonElement> listElements(const Json& list, std::string_view listText);

// The elements of the list at `path` in `document`, which was parsed from
// `text`; none when there is no list there (as listAt reads it).
std::vector<JsonElement> listElementsAt(const Json& document, std::string_view text, JsonPath path);

}  // namespace vetrolog::core
