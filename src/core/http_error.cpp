#include "core/http_error.h"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "core/http_url.h"
#include "core/text.h"

namespace vetrolog::core {

std::string bodyExcerpt(std::string_view body, std::size_t limit) {
  return cutTo(trim(foldWhiteSpace(body)), limit);
}

namespace {

// A proxy's or server's error page is markup: its title says more than its
// first characters of tags.
std::optional<std::string> webPageExcerpt(std::string_view body) {
  const std::string start = toLowerCase(trim(body.substr(0, 512)));
  if (!start.starts_with("<!doctype html") && !start.starts_with("<html")) return std::nullopt;
  const std::string lower = toLowerCase(body);
  const std::size_t open = lower.find("<title");
  const std::size_t from = open == std::string::npos ? open : lower.find('>', open);
  const std::size_t to = from == std::string::npos ? from : lower.find("</title>", from);
  if (to == std::string::npos) return "a web page";
  const std::string title = bodyExcerpt(body.substr(from + 1, to - from - 1));
  if (title.empty()) return "a web page";
  return fmt::format("a web page titled \u201c{}\u201d", title);
}

}  // namespace

std::string httpErrorMessage(const HttpResponse& response) {
  std::string message = fmt::format("HTTP {} from {}", response.status, hostOf(response.url));
  const std::string excerpt = webPageExcerpt(response.body).value_or(bodyExcerpt(response.body));
  if (!excerpt.empty()) message += ": " + excerpt;
  return message;
}

HttpError::HttpError(HttpResponse response)
    : std::runtime_error(httpErrorMessage(response)),
      response_(std::make_shared<const HttpResponse>(std::move(response))) {}

}  // namespace vetrolog::core
