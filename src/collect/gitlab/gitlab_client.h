#pragma once

#include <string>

#include "core/http_client.h"

namespace vetrolog::collect {

struct GitLabConfig {
  std::string url;    // the instance, as the user wrote it
  std::string token;  // a personal access token, trimmed by the caller
};

// A client for the REST API v4 of the GitLab instance at `config.url`, with
// the token. It tries a request twice and knows nothing of rate limits.
core::HttpClient gitlabClient(const GitLabConfig& config);

}  // namespace vetrolog::collect
