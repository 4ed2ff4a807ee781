#include "update/version.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <tuple>

namespace vetrolog::update {
namespace {

bool isDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isIdentifier(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// A numeric part: digits without a leading zero (except "0" itself).
std::optional<std::uint64_t> numberPart(std::string_view text) {
  if (!isDigits(text) || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

std::vector<std::string_view> splitAt(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// Pre-release identifiers compare numerically when both are numbers, numbers
// before words, words in ASCII order; a shorter list that is a prefix first.
std::strong_ordering comparePrerelease(const std::vector<std::string>& a,
                                       const std::vector<std::string>& b) {
  if (a.empty() || b.empty()) return b.size() <=> a.size();  // a release is greater
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    const bool aNumber = isDigits(a[i]);
    const bool bNumber = isDigits(b[i]);
    std::strong_ordering order = std::strong_ordering::equal;
    if (aNumber && bNumber) {
      order = a[i].size() != b[i].size() ? a[i].size() <=> b[i].size() : a[i] <=> b[i];
    } else if (aNumber != bNumber) {
      order = aNumber ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      order = a[i] <=> b[i];
    }
    if (order != std::strong_ordering::equal) return order;
  }
  return a.size() <=> b.size();
}

}  // namespace

std::string Version::text() const {
  std::string text = fmt::format("{}.{}.{}", major, minor, patch);
  if (!prerelease.empty()) text += "-" + fmt::format("{}", fmt::join(prerelease, "."));
  if (!build.empty()) text += "+" + build;
  return text;
}

std::strong_ordering operator<=>(const Version& a, const Version& b) {
  if (const auto order =
          std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch);
      order != std::strong_ordering::equal) {
    return order;
  }
  return comparePrerelease(a.prerelease, b.prerelease);
}

bool operator==(const Version& a, const Version& b) {
  return (a <=> b) == std::strong_ordering::equal;
}

std::optional<Version> parseVersion(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  Version version;
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    const std::string_view build = text.substr(plus + 1);
    for (const std::string_view part : splitAt(build, '.')) {
      if (!isIdentifier(part)) return std::nullopt;
    }
    version.build = std::string(build);
    text = text.substr(0, plus);
  }
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    for (const std::string_view part : splitAt(text.substr(dash + 1), '.')) {
      if (!isIdentifier(part) || (isDigits(part) && !numberPart(part))) return std::nullopt;
      version.prerelease.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  const std::vector<std::string_view> core = splitAt(text, '.');
  if (core.size() != 3) return std::nullopt;
  const auto major = numberPart(core[0]);
  const auto minor = numberPart(core[1]);
  const auto patch = numberPart(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

}  // namespace vetrolog::update
