#include <re2/re2.h>

#include <string>
#include <vector>

#include "core/text.h"
#include "core/time.h"
#include "store/settings.h"

namespace vetrolog::store {
namespace {

bool isTimeOfDay(const std::string& text) {
  static const RE2 pattern{std::string(core::TIME_OF_DAY_PATTERN)};
  return RE2::FullMatch(text, pattern);
}

// A run of decimal digits whose number is at most 1440.
bool isMinutesOfADay(const std::string& text) {
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  const std::size_t firstNonZero = text.find_first_not_of('0');
  if (firstNonZero == std::string::npos) return true;
  const std::string digits = text.substr(firstNonZero);
  return digits.size() <= 4 && std::stoi(digits) <= 1440;
}

// One of the schemes, "://" and then at least one character that is neither
// white space nor "/"; `text` is already trimmed.
bool isUrl(const std::string& text, const std::vector<std::string_view>& schemes) {
  for (const std::string_view scheme : schemes) {
    const std::string prefix = std::string(scheme) + "://";
    if (!core::startsWithIgnoringCase(text, prefix)) continue;
    const std::string_view rest = std::string_view(text).substr(prefix.size());
    // The text ends in a non-blank, so trimming `rest` changes it only when it
    // begins with white space.
    return !rest.empty() && rest.front() != '/' && core::trim(rest).size() == rest.size();
  }
  return false;
}

bool isProjectKeyList(std::string_view text) {
  static const RE2 key("[A-Za-z][A-Za-z0-9_]*");
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string piece = core::trim(text.substr(start, comma - start));
    if (!RE2::FullMatch(piece, key)) return false;
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

constexpr std::string_view kUrlMessage = "Must be a URL starting with https:// (or http://).";

}  // namespace

std::map<std::string, std::string> validateSettings(const Settings& settings) {
  std::map<std::string, std::string> errors;
  const auto trimmed = [&](std::string_view key) { return core::trim(settings.get(key)); };
  const auto filled = [&](std::string_view key) { return core::isFilled(settings.get(key)); };

  if (!core::isValidZone(trimmed("timezone"))) errors["timezone"] = "Unknown timezone.";
  if (!isTimeOfDay(trimmed("day_start"))) {
    errors["day_start"] = "A time of day, HH:MM (00:00 for midnight).";
  }
  if (!isMinutesOfADay(trimmed("auto_collect_minutes"))) {
    errors["auto_collect_minutes"] = "A number of minutes between 0 (off) and 1440.";
  }
  for (const std::string_view key : {"gitlab.url", "jira.url"}) {
    if (filled(key) && !isUrl(trimmed(key), {"http", "https"}))
      errors[std::string(key)] = kUrlMessage;
  }
  if (filled("teams.ics_url") && !isUrl(trimmed("teams.ics_url"), {"http", "https", "webcal"})) {
    errors["teams.ics_url"] = kUrlMessage;
  }
  if (filled("jira.project_keys") && !isProjectKeyList(settings.get("jira.project_keys"))) {
    errors["jira.project_keys"] = "Project keys separated by commas, like KOMB, DEVOPS.";
  }
  return errors;
}

}  // namespace vetrolog::store
