#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/version.h"

namespace vetrolog::update {

// What the update feed publishes for one installation: the newest version,
// its notes and date, and the package for this target.
struct FeedRelease {
  Version version;
  std::string versionText;  // as published, leading "v" characters dropped
  std::optional<std::string> notes;
  std::optional<std::string> pubDate;
  std::string url;        // where the package is
  std::string signature;  // the package's minisign signature file, Base64
};

// The feed's target names to look for, best first: the one with the kind of
// package this installation came from ("linux-x86_64-deb"), then the one
// without ("linux-x86_64").
std::vector<std::string> targetNames(std::string_view system, std::string_view processor,
                                     std::string_view packageKind);

// Reads the feed document:
//   {"version" (or "name"): "v2.5.0", "notes": "...", "pub_date": "2025-...Z",
//    "platforms": {"linux-x86_64": {"url": "...", "signature": "..."}}}
// or "url" and "signature" at the top instead of "platforms". The package is
// the one of the first of `targets` that the feed names. Throws
// std::runtime_error saying what is wrong when the document is unreadable, its
// version or pub_date is malformed, or it has no package for these targets.
FeedRelease readFeed(std::string_view document, const std::vector<std::string>& targets);

// Whether the text is an RFC 3339 date-time, such as "2025-03-01T09:30:00Z"
// or "2025-03-01t09:30:00.25+01:00", with a real calendar date.
bool isRfc3339DateTime(std::string_view text);

}  // namespace vetrolog::update
