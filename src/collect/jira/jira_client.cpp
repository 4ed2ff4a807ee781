#include "collect/jira/jira_client.h"

#include <utility>

#include "core/http_url.h"
#include "core/text.h"

namespace vetrolog::collect {

std::string jiraBaseUrl(std::string_view url) {
  return core::trimAddress(url);
}

core::HttpClient jiraClient(const JiraConfig& config, const JiraClientOptions& options) {
  core::HttpClientOptions client;
  client.baseUrl = jiraBaseUrl(config.url);
  client.headers = {{"Authorization",
                     core::basicAuthorization(core::trim(config.email), core::trim(config.token))},
                    // Jira refuses some requests without it as a cross-site protection.
                    {"X-Atlassian-Token", "no-check"}};
  client.tries = options.tries.value_or(2);
  if (options.throwOnError) client.throwOnError = *options.throwOnError;
  if (options.retryWhen) client.retryWhen = options.retryWhen;
  return core::HttpClient(std::move(client));
}

}  // namespace vetrolog::collect
