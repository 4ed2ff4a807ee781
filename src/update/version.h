#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vetrolog::update {

// A semantic version "MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]", ordered by
// semantic-version precedence: the build part does not count, and a
// pre-release comes before its release.
struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> prerelease;  // the dot-separated identifiers
  std::string build;

  std::string text() const;
};

std::strong_ordering operator<=>(const Version& a, const Version& b);
bool operator==(const Version& a, const Version& b);

// The version in `text`, any leading "v" characters ignored; none when it is
// not a semantic version.
std::optional<Version> parseVersion(std::string_view text);

}  // namespace vetrolog::update
