#include "support/hostile_answers.h"

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <utility>

namespace vetrolog::test {

FakeAnswer deeplyNestedAnswer(std::size_t depth) {
  std::string body = R"({"total_count": 1, "incomplete_results": false, "items": [)";
  body.append(depth, '[');
  body.append(depth, ']');
  body += "]}";
  return FakeAnswer(200, std::move(body));
}

FakeAnswer compressionBombAnswer(std::size_t inflatedBytes) {
  z_stream stream{};
  // 15 window bits plus 16: a gzip wrapper rather than a zlib one.
  if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("zlib could not start");
  }
  const std::unique_ptr<z_stream, int (*)(z_stream*)> end(&stream, deflateEnd);
  const std::string blanks(std::size_t{1} << 20, ' ');
  std::string compressed;
  std::string out(std::size_t{1} << 16, '\0');
  std::size_t left = inflatedBytes;
  int flush = Z_NO_FLUSH;
  do {
    const std::size_t piece = std::min(left, blanks.size());
    left -= piece;
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(blanks.data()));
    stream.avail_in = static_cast<uInt>(piece);
    do {
      stream.next_out = reinterpret_cast<Bytef*>(out.data());
      stream.avail_out = static_cast<uInt>(out.size());
      deflate(&stream, flush);
      compressed.append(out.data(), out.size() - stream.avail_out);
    } while (stream.avail_out == 0);
  } while (flush != Z_FINISH);
  // Not a compressible type, so that the server sends the body as it is.
  return FakeAnswer(200, std::move(compressed), "application/octet-stream")
      .withHeader("Content-Encoding", "gzip");
}

FakeHttpServer::Handler endlessBodyHandler() {
  return [](const httplib::Request&, httplib::Response& response) {
    response.status = 200;
    response.set_chunked_content_provider(
        "application/octet-stream", [](std::size_t, httplib::DataSink& sink) {
          static const std::string chunk = "[" + std::string(std::size_t{1} << 20, ' ');
          // False once the client has gone: the answer ends there.
          return sink.write(chunk.data(), chunk.size());
        });
  };
}

FakeHttpServer::Handler echoingHandler(int status) {
  return [status](const httplib::Request& request, httplib::Response& response) {
    std::string body = "Refused. You sent:\n";
    if (!request.body.empty()) body += request.body + "\n";
    for (const auto& [name, value] : request.headers) {
      // cpp-httplib adds the peer's addresses as headers; they were never sent.
      if (!name.starts_with("REMOTE_") && !name.starts_with("LOCAL_"))
        body += name + ": " + value + "\n";
    }
    body += request.method + " " + request.target + "\n";
    response.status = status;
    response.set_content(body, "text/plain");
  };
}

FakeAnswer cutShortAnswer(std::string_view body, std::size_t keep) {
  return FakeAnswer(200, std::string(body.substr(0, keep)));
}

FakeHttpServer::Handler droppedAnswerHandler(std::string body, std::size_t keep) {
  auto content = std::make_shared<const std::string>(std::move(body));
  return [content, keep](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(
        content->size(), "application/json",
        [content, keep](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          if (offset >= keep) return false;  // the connection drops
          sink.write(content->data() + offset, std::min(length, keep - offset));
          return true;
        });
  };
}

}  // namespace vetrolog::test
