#include "update/feed.h"

#include <date/date.h>
#include <fmt/format.h>
#include <re2/re2.h>

#include <stdexcept>

#include "core/json.h"
#include "core/json_helpers.h"

namespace vetrolog::update {
namespace {

using core::Json;

std::runtime_error feedError(const std::string& message) {
  return std::runtime_error("The update feed " + message);
}

struct Package {
  std::string url;
  std::string signature;
};

std::optional<Package> packageIn(const Json& entry) {
  auto url = core::textAt(entry, "url");
  auto signature = core::textAt(entry, "signature");
  if (!url || url->empty() || !signature || signature->empty()) return std::nullopt;
  return Package{std::move(*url), std::move(*signature)};
}

Package packageFor(const Json& feed, const std::vector<std::string>& targets) {
  if (!core::hasAt(feed, "platforms")) {
    auto package = packageIn(feed);
    if (!package) throw feedError("names no platforms, and no url and signature for all of them.");
    return std::move(*package);
  }
  const Json& platforms = feed.at("platforms");
  if (!platforms.is_object()) throw feedError("has a platforms entry that is not an object.");
  for (const std::string& target : targets) {
    const auto found = platforms.find(target);
    if (found == platforms.end()) continue;
    auto package = packageIn(*found);
    if (!package) throw feedError(fmt::format("gives no url or no signature for {}.", target));
    return std::move(*package);
  }
  throw feedError(fmt::format("has no package for {}.",
                              targets.empty() ? std::string("this system") : targets.front()));
}

}  // namespace

std::vector<std::string> targetNames(std::string_view system, std::string_view processor,
                                     std::string_view packageKind) {
  const std::string plain = fmt::format("{}-{}", system, processor);
  if (packageKind.empty()) return {plain};
  return {fmt::format("{}-{}", plain, packageKind), plain};
}

bool isRfc3339DateTime(std::string_view text) {
  static const RE2 pattern(
      R"((\d{4})-(\d{2})-(\d{2})[Tt](\d{2}):(\d{2}):(\d{2})(?:\.\d+)?(?:[Zz]|[+-](\d{2}):(\d{2})))");
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::string offsetHourText, offsetMinuteText;
  if (!RE2::FullMatch(text, pattern, &year, &month, &day, &hour, &minute, &second, &offsetHourText,
                      &offsetMinuteText)) {
    return false;
  }
  const date::year_month_day calendar{date::year{year}, date::month{static_cast<unsigned>(month)},
                                      date::day{static_cast<unsigned>(day)}};
  const auto inRange = [](const std::string& digits, int max) {
    return digits.empty() || std::stoi(digits) <= max;
  };
  return calendar.ok() && hour <= 23 && minute <= 59 && second <= 60 &&
         inRange(offsetHourText, 23) && inRange(offsetMinuteText, 59);
}

FeedRelease readFeed(std::string_view document, const std::vector<std::string>& targets) {
  const Json feed = Json::parse(document, nullptr, false);
  if (!feed.is_object()) throw feedError("is not a JSON object.");

  std::optional<std::string> published = core::textAt(feed, "version");
  if (!published) published = core::textAt(feed, "name");
  if (!published) throw feedError("gives no version.");
  const std::optional<Version> version = parseVersion(*published);
  if (!version) {
    throw std::runtime_error(
        fmt::format("The update feed's version \"{}\" is not a semantic version.", *published));
  }

  FeedRelease release;
  release.version = *version;
  release.versionText = published->substr(published->find_first_not_of('v'));
  release.notes = core::textAt(feed, "notes");
  if (core::hasAt(feed, "pub_date")) {
    const std::optional<std::string> date = core::textAt(feed, "pub_date");
    if (!date || !isRfc3339DateTime(*date)) {
      throw std::runtime_error(
          fmt::format("The update feed's pub_date {} is not an RFC 3339 date-time.",
                      date ? Json(*date).dump() : feed.at("pub_date").dump()));
    }
    release.pubDate = date;
  }
  Package package = packageFor(feed, targets);
  release.url = std::move(package.url);
  release.signature = std::move(package.signature);
  return release;
}

}  // namespace vetrolog::update
