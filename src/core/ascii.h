#pragma once

#include <string>
#include <string_view>

namespace vetrolog::core {

// Small helpers for machine-readable text (dates, zone names, keywords) where
// only ASCII letters and blanks matter.

// Without leading and trailing blanks (space, tab, line breaks).
std::string_view trimAscii(std::string_view text);
// A-Z lowered; other bytes kept.
std::string toLowerAscii(std::string_view text);
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

}  // namespace vetrolog::core
