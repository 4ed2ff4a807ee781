#include "collect/gitlab/gitlab_client.h"

#include <utility>

#include "core/http_url.h"

namespace vetrolog::collect {

core::HttpClient gitlabClient(const GitLabConfig& config) {
  core::HttpClientOptions options;
  options.baseUrl = core::trimAddress(config.url) + "/api/v4";
  options.headers = {{"PRIVATE-TOKEN", config.token}};
  options.tries = 2;
  return core::HttpClient(std::move(options));
}

}  // namespace vetrolog::collect
