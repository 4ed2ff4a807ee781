#pragma once

#include <string>
#include <string_view>

namespace vetrolog::collect::teams {

// The Microsoft identity platform (sign-in) and Microsoft Graph. Each has one
// environment variable that replaces it, so the application can be run
// against local fake services; an empty variable counts as unset.
inline constexpr std::string_view kMicrosoftAuthorityUrl = "https://login.microsoftonline.com";
inline constexpr std::string_view kMicrosoftAuthorityUrlVariable =
    "VETROLOG_MICROSOFT_AUTHORITY_URL";
inline constexpr std::string_view kGraphUrl = "https://graph.microsoft.com";
inline constexpr std::string_view kGraphUrlVariable = "VETROLOG_GRAPH_URL";

std::string microsoftAuthorityUrl();
std::string graphUrl();

}  // namespace vetrolog::collect::teams
