#pragma once

#include <string>
#include <string_view>

namespace vetrolog::collect {

// Addresses of the services the collectors talk to. Each has one environment
// variable that replaces it, so the application can be run against local fake
// services; an empty variable counts as unset.

inline constexpr std::string_view kGitHubApiUrl = "https://api.github.com";
inline constexpr std::string_view kGitHubApiUrlVariable = "VETROLOG_GITHUB_API_URL";
inline constexpr std::string_view kGitHubWebUrl = "https://github.com";
inline constexpr std::string_view kGitHubWebUrlVariable = "VETROLOG_GITHUB_WEB_URL";

// The GitHub REST API base address.
std::string githubApiUrl();
// The GitHub web address, for links to branch pages.
std::string githubWebUrl();

// The value of the environment variable when it is set and not empty,
// otherwise the fallback.
std::string serviceAddress(std::string_view variable, std::string_view fallback);

}  // namespace vetrolog::collect
