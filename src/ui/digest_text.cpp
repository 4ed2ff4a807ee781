#include "ui/digest_text.h"

#include <re2/re2.h>
#include <utf8proc.h>

#include <algorithm>
#include <vector>

#include "core/text.h"

namespace vetrolog::ui {
namespace {

// White space as the text helpers define it, for RE2 (whose \s is ASCII only).
#define VETROLOG_SPACE "[\\t-\\r\\p{Z}\\x{FEFF}]"

// Letters of the type are ASCII only: a case-blind [a-z] would also take
// letters such as the long s or the Kelvin sign.
const re2::RE2& commitTypePrefix() {
  static const re2::RE2 pattern("^" VETROLOG_SPACE "*[A-Za-z]+(?:\\([^)]*\\))?!?:" VETROLOG_SPACE
                                "*");
  return pattern;
}
const re2::RE2& requestNumberPrefix() {
  static const re2::RE2 pattern("^" VETROLOG_SPACE "*[!#][0-9]+" VETROLOG_SPACE "+");
  return pattern;
}
const re2::RE2& ticketKeyPrefix() {
  static const re2::RE2 pattern("^" VETROLOG_SPACE "*[A-Z][A-Z0-9]+-[0-9]+" VETROLOG_SPACE
                                "*:?" VETROLOG_SPACE "*");
  return pattern;
}
const re2::RE2& bracketedTag() {
  static const re2::RE2 pattern("\\[[^\\]]*\\]");
  return pattern;
}
// RE2's \b is the ASCII word boundary, so "P2" must stand on its own in ASCII terms.
const re2::RE2& priorityMarker() {
  static const re2::RE2 pattern(VETROLOG_SPACE "*-?" VETROLOG_SPACE "*\\bP[0-9]\\b");
  return pattern;
}
const re2::RE2& spaceRun() {
  static const re2::RE2 pattern(VETROLOG_SPACE "+");
  return pattern;
}
const re2::RE2& scopedTitle() {
  static const re2::RE2 pattern("^" VETROLOG_SPACE "*\\w+\\(([^)]+)\\)!?:");
  return pattern;
}

#undef VETROLOG_SPACE

// White space of ASCII text: tab to carriage return, and the space.
bool isAsciiSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

bool isAsciiWordCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string collapseSpace(std::string text) {
  if (!core::isAscii(text)) {
    re2::RE2::GlobalReplace(&text, spaceRun(), " ");
    return core::trim(text);
  }
  // The same for ASCII text, in place: every run becomes one space, none at the ends.
  std::size_t length = 0;
  bool pendingSpace = false;
  for (const char c : text) {
    if (isAsciiSpace(c)) {
      pendingSpace = length > 0;
      continue;
    }
    if (pendingSpace) text[length++] = ' ';
    pendingSpace = false;
    text[length++] = c;
  }
  text.resize(length);
  return text;
}

// Whether a "P" and a digit follow each other somewhere, as a priority marker needs.
bool hasPriorityLetter(std::string_view text) {
  for (std::size_t at = text.find('P'); at != std::string_view::npos; at = text.find('P', at + 1)) {
    if (at + 1 < text.size() && text[at + 1] >= '0' && text[at + 1] <= '9') return true;
  }
  return false;
}

// The scope of a title that reads "type(scope):" or "type(scope)!:", as
// scopedTitle() finds it; none when the title has no scope. Unsure (none
// either) when a character other than ASCII stands before the colon: those
// titles go to the pattern.
struct AsciiScope {
  bool sure = true;
  std::optional<std::string_view> scope;
};

AsciiScope asciiScope(std::string_view title) {
  std::size_t at = 0;
  while (at < title.size() && isAsciiSpace(title[at])) ++at;
  // White space other than ASCII may lead the title.
  if (at < title.size() && static_cast<unsigned char>(title[at]) >= 0x80) return {false, {}};
  const std::size_t typeStart = at;
  while (at < title.size() && isAsciiWordCharacter(title[at])) ++at;
  if (at == typeStart || at == title.size() || title[at] != '(') return {};
  const std::size_t scopeStart = ++at;
  while (at < title.size() && title[at] != ')') {
    if (static_cast<unsigned char>(title[at]) >= 0x80) return {false, {}};
    ++at;
  }
  if (at == title.size() || at == scopeStart) return {};
  const std::string_view scope = title.substr(scopeStart, at - scopeStart);
  ++at;
  if (at < title.size() && title[at] == '!') ++at;
  if (at == title.size() || title[at] != ':') return {};
  return {true, scope};
}

bool isWordCharacter(std::int32_t codePoint) {
  if (codePoint == '_') return true;
  if (codePoint < 0) return false;
  return core::isLetter(codePoint) || utf8proc_category(codePoint) == UTF8PROC_CATEGORY_ND;
}

std::int32_t codePointAt(std::string_view text, std::size_t position) {
  std::int32_t codePoint = -1;
  const auto* data = reinterpret_cast<const utf8proc_uint8_t*>(text.data()) + position;
  utf8proc_iterate(data, static_cast<utf8proc_ssize_t>(text.size() - position), &codePoint);
  return codePoint;
}

// The code point that ends just before `position`.
std::int32_t codePointBefore(std::string_view text, std::size_t position) {
  std::size_t start = position;
  while (start > 0 && position - start < 4) {
    --start;
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) break;
  }
  return codePointAt(text.substr(0, position), start);
}

}  // namespace

std::string cleanTitle(std::string_view title) {
  // Each pattern runs only where the text has what it needs to match: most
  // titles have no type, number, key, tag or marker.
  std::string text(title);
  const auto leads = [&text](bool (*accepts)(char)) {
    const auto first = std::find_if_not(text.begin(), text.end(), isAsciiSpace);
    // White space other than ASCII may come first: leave it to the pattern.
    return first != text.end() && (static_cast<unsigned char>(*first) >= 0x80 || accepts(*first));
  };
  const auto typeMayLead = [&] {
    return text.find(':') != std::string::npos &&
           leads([](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
  };
  if (typeMayLead()) re2::RE2::Replace(&text, commitTypePrefix(), "");
  if (leads([](char c) { return c == '!' || c == '#'; })) {
    re2::RE2::Replace(&text, requestNumberPrefix(), "");
  }
  if (typeMayLead()) re2::RE2::Replace(&text, commitTypePrefix(), "");
  if (text.find('-') != std::string::npos && leads([](char c) { return c >= 'A' && c <= 'Z'; })) {
    re2::RE2::Replace(&text, ticketKeyPrefix(), "");
  }
  if (text.find('[') != std::string::npos) re2::RE2::GlobalReplace(&text, bracketedTag(), "");
  text = core::trim(text);
  if (hasPriorityLetter(text)) re2::RE2::GlobalReplace(&text, priorityMarker(), "");
  return collapseSpace(std::move(text));
}

std::optional<std::string> titlePrefix(std::string_view title) {
  // cleanTitle leaves words separated by single spaces, none at the ends.
  const std::string words = core::toLowerCase(cleanTitle(title));
  std::vector<std::size_t> spaces;
  for (std::size_t at = words.find(' '); at != std::string::npos && spaces.size() < 3;
       at = words.find(' ', at + 1)) {
    spaces.push_back(at);
  }
  if (spaces.size() < 3) return std::nullopt;
  return words.substr(0, spaces[2]);
}

std::optional<std::string> commitScope(std::string_view title) {
  std::string scope;
  // Most titles are ASCII: read them without the pattern.
  if (const AsciiScope ascii = asciiScope(title); ascii.sure) {
    if (!ascii.scope) return std::nullopt;
    // Trimmed and word-cased in one copy: for ASCII, lower-casing first changes nothing.
    std::string_view text = *ascii.scope;
    while (!text.empty() && isAsciiSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isAsciiSpace(text.back())) text.remove_suffix(1);
    if (text.empty()) return std::nullopt;
    return core::toWordCase(text);
  } else if (!re2::RE2::PartialMatch(title, scopedTitle(), &scope)) {
    return std::nullopt;
  }
  scope = core::trim(scope);
  // A blank scope would head a section with no name.
  if (scope.empty()) return std::nullopt;
  return core::toWordCase(core::toLowerCase(scope));
}

std::string labelText(std::string_view text) {
  return core::truncate(collapseSpace(std::string(text)), 160, "\u2026");
}

bool containsWholeWord(std::string_view text, std::string_view word) {
  if (word.empty()) return false;
  const std::string haystack = core::toLowerCase(text);
  const std::string needle = core::toLowerCase(word);
  for (std::size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + 1)) {
    const std::size_t end = at + needle.size();
    const bool startsWord = at == 0 || !isWordCharacter(codePointBefore(haystack, at));
    const bool endsWord = end == haystack.size() || !isWordCharacter(codePointAt(haystack, end));
    if (startsWord && endsWord) return true;
  }
  return false;
}

std::vector<std::string> splitText(std::string_view text, std::string_view separator) {
  std::vector<std::string> parts;
  while (!separator.empty()) {
    const std::size_t at = text.find(separator);
    if (at == std::string_view::npos) break;
    parts.emplace_back(text.substr(0, at));
    text.remove_prefix(at + separator.size());
  }
  parts.emplace_back(text);
  return parts;
}

}  // namespace vetrolog::ui
