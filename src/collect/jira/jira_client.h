#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/http_client.h"

namespace vetrolog::collect {

struct JiraConfig {
  std::string url;    // the site, as the user wrote it
  std::string email;  // the account's e-mail address
  std::string token;  // the API token
};

// What a caller may change of the client's behaviour; anything left unset
// keeps the default: two tries, HttpError on a failed answer, and a retry of
// network failures, time-outs and server errors.
struct JiraClientOptions {
  std::optional<int> tries;
  std::optional<bool> throwOnError;
  core::RetryWhen retryWhen;
};

// The site address trimmed, without trailing "/" characters.
std::string jiraBaseUrl(std::string_view url);

// A client for the Jira Cloud REST API of the site, signed in with the
// e-mail address and the API token (both trimmed here).
core::HttpClient jiraClient(const JiraConfig& config, const JiraClientOptions& options = {});

}  // namespace vetrolog::collect
