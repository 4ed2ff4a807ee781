#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vetrolog::ui {

// Text rules of the day digest, shared with the stand-up summary. White space
// is what the text helpers call white space (Unicode separators, tab to
// carriage return, the byte order mark).

// A title without what says nothing about the work: a leading
// conventional-commit type ("feat(api)!:", "Draft:"), request number ("!12 ")
// and ticket key ("KOMB-7: "), every "[tag]", every priority marker ("- P2"),
// with white space collapsed and trimmed.
// A missing title cleans to empty text.
std::string cleanTitle(std::string_view title);

// The first three words of the cleaned, lower-cased title joined by one
// space, when it has more than three words.
std::optional<std::string> titlePrefix(std::string_view title);

// The scope of a conventional-commit title ("fix(billing-api): ..." gives
// "Billing-Api"), in word case.
std::optional<std::string> commitScope(std::string_view title);

// Free text on one line: white space runs become one space, trimmed, cut to
// 160 characters with an ellipsis.
std::string labelText(std::string_view text);

// Whether `word` occurs in `text` as a whole word, compared case-blind: not
// preceded and not followed by a letter, a digit or "_" of any script.
bool containsWholeWord(std::string_view text, std::string_view word);

// The text split at every occurrence of the separator; empty parts are kept.
std::vector<std::string> splitText(std::string_view text, std::string_view separator);

}  // namespace vetrolog::ui
