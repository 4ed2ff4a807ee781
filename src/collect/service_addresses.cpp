/*
 * Reads the environment anew on each call, keeping no address between calls.
 */
#include "collect/service_addresses.h"

#include <cstdlib>

namespace vetrolog::collect {

std::string serviceAddress(std::string_view variable, std::string_view fallback) {
  // getenv needs a null-terminated name, which a string_view does not guarantee, hence the copy.
  const char* value = std::getenv(std::string(variable).c_str());
  if (value != nullptr && *value != '\0') return value;
  return std::string(fallback);
}

std::string githubApiUrl() {
  return serviceAddress(kGitHubApiUrlVariable, kGitHubApiUrl);
}

std::string githubWebUrl() {
  return serviceAddress(kGitHubWebUrlVariable, kGitHubWebUrl);
}

}  // namespace vetrolog::collect
