#include "core/json_text.h"

#include <cstring>
#include <stdexcept>

namespace vetrolog::core {
namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t skipSpace(std::string_view text, std::size_t at) {
  while (at < text.size() && isSpace(text[at])) ++at;
  return at;
}

bool isAt(std::string_view text, std::size_t at, char c) {
  return at < text.size() && text[at] == c;
}

// One past the closing quote of the string whose opening quote is at `at`.
std::size_t stringEnd(std::string_view text, std::size_t at) {
  for (std::size_t i = at + 1; i < text.size();) {
    const auto* quote =
        static_cast<const char*>(std::memchr(text.data() + i, '"', text.size() - i));
    if (!quote) break;
    const auto end = static_cast<std::size_t>(quote - text.data());
    // A quote after an odd number of backslashes is escaped.
    std::size_t slashes = 0;
    while (end - slashes > at + 1 && text[end - slashes - 1] == '\\') ++slashes;
    if (slashes % 2 == 0) return end + 1;
    i = end + 1;
  }
  return text.size();
}

// One past the bracket that closes the array or object opened at `at`.
std::size_t containerEnd(std::string_view text, std::size_t at) {
  std::size_t depth = 0;
  for (std::size_t i = at; i < text.size(); ++i) {
    switch (text[i]) {
      case '"':
        i = stringEnd(text, i) - 1;
        break;
      case '[':
      case '{':
        ++depth;
        break;
      case ']':
      case '}':
        if (--depth == 0) return i + 1;
        break;
      default:
        break;
    }
  }
  return text.size();
}

// One past the value that starts at `at`.
std::size_t valueEnd(std::string_view text, std::size_t at) {
  if (at >= text.size()) return text.size();
  const char c = text[at];
  if (c == '"') return stringEnd(text, at);
  if (c == '[' || c == '{') return containerEnd(text, at);
  // A number or a literal runs to the next separator.
  std::size_t end = at;
  while (end < text.size() && !isSpace(text[end]) && text[end] != ',' && text[end] != ']' &&
         text[end] != '}')
    ++end;
  return end;
}

// Whether the quoted key names `key`. Keys with escapes are rare: those are
// decoded by the parser.
bool keyIs(std::string_view quoted, std::string_view key) {
  if (quoted.size() < 2) return false;
  const std::string_view inside = quoted.substr(1, quoted.size() - 2);
  if (inside.find('\\') == std::string_view::npos) return inside == key;
  const Json decoded = Json::parse(quoted, nullptr, /*allow_exceptions=*/false);
  return decoded.is_string() && decoded.get_ref<const std::string&>() == key;
}

std::string_view trimmed(std::string_view text) {
  const std::size_t start = skipSpace(text, 0);
  std::size_t end = text.size();
  while (end > start && isSpace(text[end - 1])) --end;
  return text.substr(start, end - start);
}

// The text of the member `key` of the object `object` (trimmed); none when it
// is not an object or has no such member.
std::optional<std::string_view> memberText(std::string_view object, std::string_view key) {
  if (!isAt(object, 0, '{')) return std::nullopt;
  std::optional<std::string_view> found;
  std::size_t i = skipSpace(object, 1);
  while (isAt(object, i, '"')) {
    const std::size_t nameEnd = stringEnd(object, i);
    const std::string_view name = object.substr(i, nameEnd - i);
    i = skipSpace(object, nameEnd);
    if (!isAt(object, i, ':')) break;
    const std::size_t start = skipSpace(object, i + 1);
    const std::size_t end = valueEnd(object, start);
    if (keyIs(name, key)) found = object.substr(start, end - start);
    i = skipSpace(object, end);
    if (!isAt(object, i, ',')) break;
    i = skipSpace(object, i + 1);
  }
  return found;
}

}  // namespace

std::optional<std::string_view> jsonTextAt(std::string_view text, JsonPath path) {
  std::optional<std::string_view> current = trimmed(text);
  for (const std::string_view key : path) {
    current = memberText(*current, key);
    if (!current) return std::nullopt;
  }
  return current;
}

std::vector<std::string_view> jsonElementTexts(std::string_view arrayText) {
  const std::string_view array = trimmed(arrayText);
  std::vector<std::string_view> elements;
  if (!isAt(array, 0, '[')) return elements;
  std::size_t i = skipSpace(array, 1);
  while (i < array.size() && array[i] != ']') {
    const std::size_t end = valueEnd(array, i);
    elements.push_back(array.substr(i, end - i));
    i = skipSpace(array, end);
    if (!isAt(array, i, ',')) break;
    i = skipSpace(array, i + 1);
  }
  return elements;
}

std::vector<JsonElement> listElements(const Json& list, std::string_view listText) {
  std::vector<JsonElement> elements;
  if (!list.is_array() || list.empty()) return elements;
  const std::vector<std::string_view> texts = jsonElementTexts(listText);
  if (texts.size() != list.size()) {
    throw std::logic_error("The text of a list does not hold the list it was parsed as");
  }
  elements.reserve(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) elements.push_back({list[i], texts[i]});
  return elements;
}

std::vector<JsonElement> listElementsAt(const Json& document, std::string_view text,
                                        JsonPath path) {
  const Json& list = listAt(document, path);
  return listElements(list, jsonTextAt(text, path).value_or(std::string_view()));
}

}  // namespace vetrolog::core
