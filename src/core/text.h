#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vetrolog::core {

// Character limits count Unicode code points. Text is UTF-8; a byte that does
// not start a valid sequence counts as one character of its own and is kept as
// it is, so bad input is never lost, never crashes and a valid character is
// never split.

// Number of characters (code points) in the text.
std::size_t characterCount(std::string_view text);

// The text unchanged when it has at most `max` characters; otherwise its first
// `max` characters with the white space at their end removed, followed by the
// marker (so the result may exceed `max` by the marker's length).
std::string truncate(std::string_view text, std::size_t max, std::string_view marker = "...");

// The text cut to at most `max` characters, without marker.
std::string cutTo(std::string_view text, std::size_t max);

// White space is what Unicode calls space or line and paragraph separators,
// the ASCII controls tab to carriage return, and the byte order mark.
std::string trim(std::string_view text);

// Every run of white space as one blank.
std::string foldWhiteSpace(std::string_view text);

// False for none and for text that is empty after trimming.
bool isFilled(std::optional<std::string_view> value);

// Whether the text begins with `prefix`, ASCII letters compared without
// regard to case ("HTTPS://" begins with "https://").
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix);

// An empty separator, or one that does not occur, leaves the text unchanged.
std::string textAfter(std::string_view text, std::string_view separator);
std::string textAfterLast(std::string_view text, std::string_view separator);
std::string textBefore(std::string_view text, std::string_view separator);
std::string textBeforeLast(std::string_view text, std::string_view separator);
// textBeforeLast(textAfter(text, open), close); unchanged when either is empty.
std::string textBetween(std::string_view text, std::string_view open, std::string_view close);

// "commented_on" stays, "MergeRequest" and "Merge request" become "merge_request".
std::string toSnakeCase(std::string_view text);
// First letter of every word upper case, the others lower case: "o'neil" -> "O'neil".
std::string toWordCase(std::string_view text);
// Simple per-character case mapping.
std::string toUpperCase(std::string_view text);
std::string toLowerCase(std::string_view text);

// "{count} {word}", with an "s" when count is greater than 1.
std::string plural(std::int64_t count, std::string_view word);

// The distinct values in the order of their first occurrence.
template <typename T>
std::vector<T> unique(const std::vector<T>& list) {
  std::vector<T> result;
  std::unordered_set<T> seen;
  for (const T& value : list) {
    if (seen.insert(value).second) result.push_back(value);
  }
  return result;
}

// Every character among . * + ? ^ $ { } ( ) | [ ] \ / gets a backslash before it.
std::string escapeRegex(std::string_view text);

// The message of an error. A thrown text gives that text, any other thrown
// value "Unknown error"; a null pointer gives empty text.
std::string errorMessage(const std::exception& error);
std::string errorMessage(const std::exception_ptr& error);

// Whether a code point is a letter (Unicode categories L*); false for
// negative values, which stand for bytes that are not valid UTF-8.
bool isLetter(std::int32_t codePoint);

// Whether every byte is ASCII, so that each is a character of its own.
bool isAscii(std::string_view text);

// The text as a finite decimal number ("60", " -5 ", "1.5", "1e3"), blanks
// around it allowed; none for anything else. Independent of the locale.
std::optional<double> parseNumber(std::string_view text);

}  // namespace vetrolog::core
