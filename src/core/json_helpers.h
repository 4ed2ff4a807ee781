#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace vetrolog::core {

// Service responses and stored JSON columns are read leniently: a missing
// key, a value of the wrong kind or malformed text reads as none (or as the
// caller's fallback), never as an error.

// The most levels of arrays and objects a JSON text may nest. Deeper texts
// are refused when read: copying or writing such a value recurses once per
// level and would overflow the stack. No honest answer comes near it.
inline constexpr std::size_t kMaxJsonDepth = 256;

// True when the arrays and objects of the text nest at most `limit` levels
// deep; brackets inside strings do not count. It says nothing about whether
// the text is valid JSON.
bool nestsWithin(std::string_view text, std::size_t limit = kMaxJsonDepth);

// JSON text parsed; none when it is malformed or nests deeper than kMaxJsonDepth.
std::optional<Json> tryParseJson(std::string_view text);

// JSON text parsed, or `fallback` when the text is missing (a NULL column),
// empty, malformed, too deep or the JSON null.
Json parseJsonOr(std::optional<std::string_view> text, Json fallback);

// A chain of object keys: `"sha"` or `{"commit", "author", "date"}`. Keys
// with dots are single keys ("@odata.nextLink"). Meant to be written at the
// call as an argument; it refers to the keys it was made from.
class JsonPath {
 public:
  JsonPath(const char* key) : single_(key) {}
  JsonPath(std::string_view key) : single_(key) {}
  JsonPath(const std::string& key) : single_(key) {}
  JsonPath(std::initializer_list<std::string_view> keys) : keys_(keys), many_(true) {}

  const std::string_view* begin() const { return many_ ? keys_.begin() : &single_; }
  const std::string_view* end() const { return many_ ? keys_.end() : &single_ + 1; }

 private:
  std::string_view single_;
  std::initializer_list<std::string_view> keys_;
  bool many_ = false;
};

// The value at the path, or nullptr when a step is missing or not an object.
// A JSON null at the end of the path is returned as it is.
const Json* findAt(const Json& value, JsonPath path);

// The value at the path when it is present and not null.
bool hasAt(const Json& value, JsonPath path);

// Text at the path; none unless it is a JSON string.
std::optional<std::string> textAt(const Json& value, JsonPath path);

// Text at the path, or `fallback` unless it is a JSON string.
std::string textAtOr(const Json& value, JsonPath path, std::string_view fallback);

// An identifier at the path as text: a string as it is, an integer in
// decimal (services disagree on whether ids are numbers or strings); none
// for anything else.
std::optional<std::string> idTextAt(const Json& value, JsonPath path);

// A number at the path (integer or not); none for anything else, booleans
// and numeric text included.
std::optional<double> numberAt(const Json& value, JsonPath path);

// A number at the path with its fractional part dropped; none when it is not
// a number or does not fit in 64 bits.
std::optional<std::int64_t> integerAt(const Json& value, JsonPath path);

// True only when the value at the path is the JSON true.
bool isTrueAt(const Json& value, JsonPath path);

// The array at the path, or an empty array when it is missing or not one.
const Json& listAt(const Json& value, JsonPath path);

// The object at the path, or an empty object when it is missing or not one.
const Json& objectAt(const Json& value, JsonPath path);

}  // namespace vetrolog::core
