#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/http_client.h"

namespace vetrolog::collect {

// Told of each rate-limit wait before it starts, with a text for the user.
using GitHubNotice = std::function<void(std::string_view text)>;

// The longest rate-limit wait the client makes, and how many per request.
inline constexpr std::int64_t kGitHubMaxWaitMs = 900'000;
inline constexpr int kGitHubMaxWaits = 4;

// A client for the GitHub REST API with the token. With a notice it waits
// when GitHub asks it to slow down (announcing each wait); without one it
// never waits. Either way a final rate-limit refusal fails with a readable
// message instead of the bare HTTP error.
core::HttpClient githubClient(std::string_view token, GitHubNotice notice = {});

// How long GitHub asks the client to wait before sending the request again,
// in milliseconds, after `waitsSoFar` waits; none when the response is no
// request to slow down.
std::optional<std::int64_t> githubRateLimitWait(const core::HttpResponse& response, int waitsSoFar);

// "{s} s" below a minute, "{m} min" otherwise, both rounded up.
std::string formatWait(std::int64_t ms);

}  // namespace vetrolog::collect
