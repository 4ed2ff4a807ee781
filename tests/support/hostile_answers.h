#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "support/fake_http.h"

namespace vetrolog::test {

// Answers of a service that misbehaves, to serve from a fake over real HTTP.

// 200 with `{"items": [[[…]]]}` nested `depth` levels below the list.
FakeAnswer deeplyNestedAnswer(std::size_t depth);

// 200 with a gzip body that inflates to `inflatedBytes` blanks: small on the
// wire, huge once decoded.
FakeAnswer compressionBombAnswer(std::size_t inflatedBytes);

// A handler whose 200 body never ends: JSON-looking text as fast as the
// client reads it.
FakeHttpServer::Handler endlessBodyHandler();

// A handler that refuses with `status` and echoes every request header in its
// body, as some servers do in their error pages.
FakeHttpServer::Handler echoingHandler(int status = 401);

// 200 with the body cut off after `keep` bytes of `body`.
FakeAnswer cutShortAnswer(std::string_view body, std::size_t keep);

// A handler whose 200 announces the whole of `body` and drops the connection
// after `keep` bytes of it.
FakeHttpServer::Handler droppedAnswerHandler(std::string body, std::size_t keep);

}  // namespace vetrolog::test
