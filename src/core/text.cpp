#include "core/text.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>

namespace vetrolog::core {
namespace {

constexpr std::int32_t kInvalid = -1;

// One character of a UTF-8 text: its code point (kInvalid for a byte that does
// not start a valid sequence) and its bytes in the text.
struct Character {
  std::int32_t codePoint;
  std::string_view bytes;
};

// Walks the characters of a text, one invalid byte at a time where the text is
// not valid UTF-8.
class Characters {
 public:
  explicit Characters(std::string_view text) : text_(text) {}

  bool next(Character& out) {
    if (position_ >= text_.size()) return false;
    std::int32_t codePoint = kInvalid;
    const auto* data = reinterpret_cast<const utf8proc_uint8_t*>(text_.data()) + position_;
    const auto length =
        utf8proc_iterate(data, static_cast<utf8proc_ssize_t>(text_.size() - position_), &codePoint);
    const std::size_t size = length > 0 ? static_cast<std::size_t>(length) : 1;
    out = {length > 0 ? codePoint : kInvalid, text_.substr(position_, size)};
    position_ += size;
    return true;
  }

  // Byte offset just after the last character read.
  std::size_t position() const { return position_; }

 private:
  std::string_view text_;
  std::size_t position_ = 0;
};

char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
char asciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool isWhiteSpace(std::int32_t codePoint) {
  if (codePoint == kInvalid) return false;
  if ((codePoint >= 0x09 && codePoint <= 0x0D) || codePoint == 0xFEFF) return true;
  switch (utf8proc_category(codePoint)) {
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return true;
    default:
      return false;
  }
}

// Characters that sit inside a word without starting or ending it.
bool isWordJoiner(std::int32_t codePoint) {
  if (codePoint == kInvalid) return false;
  switch (codePoint) {
    case '\'':
    case '.':
    case ':':
    case '^':
    case '`':
    case 0x00B7:  // middle dot
    case 0x2019:  // right single quotation mark
      return true;
    default:
      break;
  }
  switch (utf8proc_category(codePoint)) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_CF:
      return true;
    default:
      return false;
  }
}

void append(std::string& out, std::int32_t codePoint) {
  utf8proc_uint8_t buffer[4];
  const auto length = utf8proc_encode_char(codePoint, buffer);
  out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

// Appends the character with its code point mapped; invalid bytes are kept.
template <typename Map>
void appendMapped(std::string& out, const Character& character, Map map) {
  if (character.codePoint == kInvalid) {
    out.append(character.bytes);
  } else {
    append(out, map(character.codePoint));
  }
}

// Byte length of the first `max` characters, or none when the text is not longer.
std::optional<std::size_t> cutPosition(std::string_view text, std::size_t max) {
  // No character is shorter than a byte.
  if (text.size() <= max) return std::nullopt;
  Characters characters(text);
  Character character{};
  for (std::size_t count = 0; count < max; ++count) {
    if (!characters.next(character)) return std::nullopt;
  }
  if (characters.position() >= text.size()) return std::nullopt;
  return characters.position();
}

// Byte length of the text without the white space at its end.
std::size_t endWithoutWhiteSpace(std::string_view text) {
  Characters characters(text);
  Character character{};
  std::size_t end = 0;
  while (characters.next(character)) {
    if (!isWhiteSpace(character.codePoint)) end = characters.position();
  }
  return end;
}

template <typename Map>
std::string mapCharacters(std::string_view text, Map map) {
  std::string out;
  out.reserve(text.size());
  Characters characters(text);
  Character character{};
  while (characters.next(character)) appendMapped(out, character, map);
  return out;
}

std::int32_t upper(std::int32_t codePoint) {
  return utf8proc_toupper(codePoint);
}
std::int32_t lower(std::int32_t codePoint) {
  return utf8proc_tolower(codePoint);
}

}  // namespace

bool isLetter(std::int32_t codePoint) {
  if (codePoint == kInvalid) return false;
  switch (utf8proc_category(codePoint)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::size_t characterCount(std::string_view text) {
  // Each ASCII byte is a character of its own.
  if (isAscii(text)) return text.size();
  Characters characters(text);
  Character character{};
  std::size_t count = 0;
  while (characters.next(character)) ++count;
  return count;
}

std::string truncate(std::string_view text, std::size_t max, std::string_view marker) {
  const auto cut = cutPosition(text, max);
  if (!cut) return std::string(text);
  const std::string_view piece = text.substr(0, *cut);
  std::string out(piece.substr(0, endWithoutWhiteSpace(piece)));
  out.append(marker);
  return out;
}

std::string cutTo(std::string_view text, std::size_t max) {
  const auto cut = cutPosition(text, max);
  return std::string(cut ? text.substr(0, *cut) : text);
}

namespace {
bool isAsciiSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}
}  // namespace

std::string trim(std::string_view text) {
  // White space in ASCII is cut here without reading every character: an
  // ASCII byte is always a character of its own. Only where a byte other than
  // ASCII is left at an end may more white space follow, and the characters
  // decide.
  std::size_t from = 0;
  std::size_t to = text.size();
  while (from < to && isAsciiSpace(text[from])) ++from;
  while (to > from && isAsciiSpace(text[to - 1])) --to;
  text = text.substr(from, to - from);
  if (text.empty() || (static_cast<unsigned char>(text.front()) < 0x80 &&
                       static_cast<unsigned char>(text.back()) < 0x80)) {
    return std::string(text);
  }
  Characters characters(text);
  Character character{};
  std::size_t start = text.size();
  while (characters.next(character)) {
    if (!isWhiteSpace(character.codePoint)) {
      start = characters.position() - character.bytes.size();
      break;
    }
  }
  const std::string_view rest = text.substr(start);
  return std::string(rest.substr(0, endWithoutWhiteSpace(rest)));
}

std::string foldWhiteSpace(std::string_view text) {
  std::string folded;
  folded.reserve(text.size());
  Characters characters(text);
  Character character{};
  bool inWhiteSpace = false;
  while (characters.next(character)) {
    const bool blank = isWhiteSpace(character.codePoint);
    if (!blank) {
      folded.append(character.bytes);
    } else if (!inWhiteSpace) {
      folded.push_back(' ');
    }
    inWhiteSpace = blank;
  }
  return folded;
}

bool isFilled(std::optional<std::string_view> value) {
  return value && !trim(*value).empty();
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(),
                    [&](char a, char b) { return lower(a) == lower(b); });
}

std::string textAfter(std::string_view text, std::string_view separator) {
  const auto at = separator.empty() ? std::string_view::npos : text.find(separator);
  return std::string(at == std::string_view::npos ? text : text.substr(at + separator.size()));
}

std::string textAfterLast(std::string_view text, std::string_view separator) {
  const auto at = separator.empty() ? std::string_view::npos : text.rfind(separator);
  return std::string(at == std::string_view::npos ? text : text.substr(at + separator.size()));
}

std::string textBefore(std::string_view text, std::string_view separator) {
  const auto at = separator.empty() ? std::string_view::npos : text.find(separator);
  return std::string(at == std::string_view::npos ? text : text.substr(0, at));
}

std::string textBeforeLast(std::string_view text, std::string_view separator) {
  const auto at = separator.empty() ? std::string_view::npos : text.rfind(separator);
  return std::string(at == std::string_view::npos ? text : text.substr(0, at));
}

std::string textBetween(std::string_view text, std::string_view open, std::string_view close) {
  if (open.empty() || close.empty()) return std::string(text);
  return textBeforeLast(textAfter(text, open), close);
}

std::string toSnakeCase(std::string_view text) {
  const bool plainWord = !text.empty() && std::all_of(text.begin(), text.end(),
                                                      [](char c) { return c >= 'a' && c <= 'z'; });
  if (plainWord) return std::string(text);

  // Capitalise every word, then join the words and split again before each capital.
  std::string joined;
  Characters characters(text);
  Character character{};
  bool afterWhiteSpace = true;
  while (characters.next(character)) {
    if (isWhiteSpace(character.codePoint)) {
      afterWhiteSpace = true;
      continue;
    }
    if (afterWhiteSpace) {
      appendMapped(joined, character, upper);
    } else {
      joined.append(character.bytes);
    }
    afterWhiteSpace = false;
  }
  std::string out;
  out.reserve(joined.size() + joined.size() / 2);
  for (std::size_t i = 0; i < joined.size(); ++i) {
    if (i > 0 && joined[i] >= 'A' && joined[i] <= 'Z') out.push_back('_');
    out.push_back(joined[i]);
  }
  return toLowerCase(out);
}

std::string toWordCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  if (isAscii(text)) {
    // The same rules over ASCII letters, without decoding.
    bool inWord = false;
    for (const char c : text) {
      const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      out.push_back(letter ? (inWord ? asciiLower(c) : asciiUpper(c)) : c);
      const bool joiner = c == '\'' || c == '.' || c == ':' || c == '^' || c == '`';
      if (!joiner) inWord = letter;
    }
    return out;
  }
  Characters characters(text);
  Character character{};
  bool inWord = false;
  while (characters.next(character)) {
    const bool letter = isLetter(character.codePoint);
    if (letter) {
      appendMapped(out, character, inWord ? lower : upper);
    } else {
      out.append(character.bytes);
    }
    if (!isWordJoiner(character.codePoint)) inWord = letter;
  }
  return out;
}

std::string toUpperCase(std::string_view text) {
  return mapCharacters(text, upper);
}
std::string toLowerCase(std::string_view text) {
  if (isAscii(text)) {
    std::string out(text);
    for (char& c : out) c = asciiLower(c);
    return out;
  }
  return mapCharacters(text, lower);
}

std::string plural(std::int64_t count, std::string_view word) {
  // By hand: the timeline and the digest ask for one per row or line.
  char digits[20];
  const char* const end = std::to_chars(std::begin(digits), std::end(digits), count).ptr;
  std::string text;
  text.reserve(static_cast<std::size_t>(end - digits) + 2 + word.size());
  text.append(digits, static_cast<std::size_t>(end - digits));
  text += ' ';
  text += word;
  if (count > 1) text += 's';
  return text;
}

std::string escapeRegex(std::string_view text) {
  constexpr std::string_view special = ".*+?^${}()|[]\\/";
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  for (const char c : text) {
    if (special.find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string errorMessage(const std::exception& error) {
  return error.what();
}

std::string errorMessage(const std::exception_ptr& error) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& thrown) {
    return thrown.what();
  } catch (const std::string& thrown) {
    return thrown;
  } catch (const char* thrown) {
    return thrown != nullptr ? thrown : "";
  } catch (...) {
    return "Unknown error";
  }
}

std::optional<double> parseNumber(std::string_view text) {
  const std::string trimmed = trim(text);
  std::string_view digits = trimmed;
  // from_chars refuses a plus sign, which a typed number may carry.
  if (digits.starts_with('+') && !digits.starts_with("+-")) digits.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

}  // namespace vetrolog::core
