#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "core/http_response.h"

namespace vetrolog::core {

// A final response outside 200 to 299. The message reads
// "HTTP {status} from {host}: {excerpt}", without the colon part when the
// body has nothing to show.
class HttpError : public std::runtime_error {
 public:
  explicit HttpError(HttpResponse response);
  const HttpResponse& response() const { return *response_; }

 private:
  // Shared so that copying the exception never throws.
  std::shared_ptr<const HttpResponse> response_;
};

std::string httpErrorMessage(const HttpResponse& response);

// The body on one line: white space runs as one blank, trimmed, cut to its
// first `limit` code points.
std::string bodyExcerpt(std::string_view body, std::size_t limit = 200);

}  // namespace vetrolog::core
