#include "collect/github/github_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "collect/service_addresses.h"
#include "core/instant.h"
#include "core/text.h"
#include "core/zone.h"

namespace vetrolog::collect {
namespace {

// Whole milliseconds, rounded up and kept within a range that cannot
// overflow; anything near its ends is refused as a wait anyway.
std::int64_t toMilliseconds(double ms) {
  return static_cast<std::int64_t>(std::ceil(std::clamp(ms, -1e15, 1e15)));
}

// When the quota is used up: the epoch second at which it renews.
std::optional<double> quotaReset(const core::HttpResponse& response) {
  if (response.header("X-RateLimit-Remaining") != "0") return std::nullopt;
  return core::parseNumber(response.header("X-RateLimit-Reset"));
}

[[noreturn]] void throwRateLimited(const core::HttpResponse& response) {
  if (const auto reset = quotaReset(response)) {
    const auto at = core::Instant::fromEpochMilliseconds(toMilliseconds(*reset * 1000.0),
                                                         core::Zone(core::defaultTimeZone()));
    throw std::runtime_error(
        fmt::format("GitHub rate limit reached (resets at {})", at.format("HH:mm:ss")));
  }
  throw std::runtime_error(
      "GitHub keeps asking to slow down (rate limit): try again in a few minutes");
}

}  // namespace

std::optional<std::int64_t> githubRateLimitWait(const core::HttpResponse& response,
                                                int waitsSoFar) {
  if (response.status != 403 && response.status != 429) return std::nullopt;
  if (const auto seconds = core::parseNumber(response.header("Retry-After")))
    return toMilliseconds(std::max(*seconds, 1.0) * 1000.0);
  if (const auto reset = quotaReset(response)) {
    const double now = static_cast<double>(core::Instant::now().epochMilliseconds());
    return toMilliseconds(std::max(0.0, *reset * 1000.0 - now)) + 1000;
  }
  if (core::toLowerCase(response.body).find("secondary rate limit") != std::string::npos)
    return std::int64_t{60'000} << std::min(waitsSoFar, 40);
  return std::nullopt;
}

std::string formatWait(std::int64_t ms) {
  if (ms < 60'000) return fmt::format("{} s", (std::max<std::int64_t>(ms, 0) + 999) / 1000);
  return fmt::format("{} min", (ms + 59'999) / 60'000);
}

core::HttpClient githubClient(std::string_view token, GitHubNotice notice) {
  core::HttpClientOptions options;
  options.baseUrl = githubApiUrl();
  options.headers = {{"Authorization", fmt::format("Bearer {}", token)},
                     {"Accept", "application/vnd.github+json"},
                     {"X-GitHub-Api-Version", "2022-11-28"}};
  options.tries = 2;
  if (notice) {
    core::RateLimit rateLimit;
    rateLimit.maxWaits = kGitHubMaxWaits;
    rateLimit.wait = [](const core::HttpResponse& response,
                        int waitsSoFar) -> std::optional<std::int64_t> {
      const auto ms = githubRateLimitWait(response, waitsSoFar);
      if (ms && *ms <= kGitHubMaxWaitMs) return ms;
      return std::nullopt;
    };
    rateLimit.onWait = [notice = std::move(notice)](std::int64_t ms) {
      notice(fmt::format("GitHub asked to slow down: waiting {}, then going on", formatWait(ms)));
    };
    options.rateLimit = std::move(rateLimit);
  }
  options.onError = [](const core::HttpResponse& response) {
    if (githubRateLimitWait(response, 0)) throwRateLimited(response);
  };
  return core::HttpClient(std::move(options));
}

}  // namespace vetrolog::collect
