#include "collect/teams/microsoft_addresses.h"

#include "collect/service_addresses.h"

namespace vetrolog::collect::teams {

std::string microsoftAuthorityUrl() {
  return serviceAddress(kMicrosoftAuthorityUrlVariable, kMicrosoftAuthorityUrl);
}

std::string graphUrl() {
  return serviceAddress(kGraphUrlVariable, kGraphUrl);
}

}  // namespace vetrolog::collect::teams
