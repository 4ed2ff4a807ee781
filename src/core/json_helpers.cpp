#include "core/json_helpers.h"

#include <cmath>
#include <limits>
#include <utility>

namespace vetrolog::core {

bool nestsWithin(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;  // the escaped character cannot end the string
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

std::optional<Json> tryParseJson(std::string_view text) {
  if (!nestsWithin(text)) return std::nullopt;
  Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  // A parse failure gives the "discarded" value.
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

Json parseJsonOr(std::optional<std::string_view> text, Json fallback) {
  if (!text || text->empty()) return fallback;
  std::optional<Json> parsed = tryParseJson(*text);
  // Null is treated as absent.
  if (!parsed || parsed->is_null()) return fallback;
  return std::move(*parsed);
}

const Json* findAt(const Json& value, JsonPath path) {
  const Json* current = &value;
  for (const std::string_view key : path) {
    if (!current->is_object()) return nullptr;
    const auto found = current->find(key);
    if (found == current->end()) return nullptr;
    current = &*found;
  }
  return current;
}

bool hasAt(const Json& value, JsonPath path) {
  const Json* found = findAt(value, path);
  return found && !found->is_null();
}

std::optional<std::string> textAt(const Json& value, JsonPath path) {
  const Json* found = findAt(value, path);
  if (!found || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::string textAtOr(const Json& value, JsonPath path, std::string_view fallback) {
  auto text = textAt(value, path);
  return text ? std::move(*text) : std::string(fallback);
}

std::optional<std::string> idTextAt(const Json& value, JsonPath path) {
  const Json* found = findAt(value, path);
  if (!found) return std::nullopt;
  if (found->is_string()) return found->get<std::string>();
  if (found->is_number_unsigned()) return std::to_string(found->get<std::uint64_t>());
  if (found->is_number_integer()) return std::to_string(found->get<std::int64_t>());
  return std::nullopt;
}

std::optional<double> numberAt(const Json& value, JsonPath path) {
  const Json* found = findAt(value, path);
  if (!found || !found->is_number()) return std::nullopt;
  return found->get<double>();
}

std::optional<std::int64_t> integerAt(const Json& value, JsonPath path) {
  const Json* found = findAt(value, path);
  if (!found || !found->is_number()) return std::nullopt;
  if (found->is_number_unsigned()) {
    const auto number = found->get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(number);
  }
  if (found->is_number_integer()) return found->get<std::int64_t>();
  const double truncated = std::trunc(found->get<double>());
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  constexpr double kLimit = 9223372036854775808.0;
  if (!(truncated >= -kLimit && truncated < kLimit)) return std::nullopt;
  return static_cast<std::int64_t>(truncated);
}

bool isTrueAt(const Json& value, JsonPath path) {
  const Json* found = findAt(value, path);
  return found && found->is_boolean() && found->get<bool>();
}

const Json& listAt(const Json& value, JsonPath path) {
  static const Json empty = Json::array();
  const Json* found = findAt(value, path);
  return found && found->is_array() ? *found : empty;
}

const Json& objectAt(const Json& value, JsonPath path) {
  static const Json empty = Json::object();
  const Json* found = findAt(value, path);
  return found && found->is_object() ? *found : empty;
}

}  // namespace vetrolog::core
