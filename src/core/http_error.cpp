#include "core/http_error.h"

#include <fmt/format.h>

#include "core/http_url.h"
#include "core/text.h"

namespace vetrolog::core {

std::string bodyExcerpt(std::string_view body, std::size_t limit) {
  return cutTo(trim(foldWhiteSpace(body)), limit);
}

std::string httpErrorMessage(const HttpResponse& response) {
  std::string message = fmt::format("HTTP {} from {}", response.status, hostOf(response.url));
  const std::string excerpt = bodyExcerpt(response.body);
  if (!excerpt.empty()) message += ": " + excerpt;
  return message;
}

HttpError::HttpError(HttpResponse response)
    : std::runtime_error(httpErrorMessage(response)),
      response_(std::make_shared<const HttpResponse>(std::move(response))) {}

}  // namespace vetrolog::core
