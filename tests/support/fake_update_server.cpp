#include "support/fake_update_server.h"

#include <algorithm>
#include <memory>

namespace vetrolog::test {
namespace {

constexpr std::size_t kPiece = 16 * 1024;

}  // namespace

core::Json feedDocument(const std::string& version, const std::vector<FeedPackage>& packages,
                        const std::optional<std::string>& notes,
                        const std::optional<std::string>& pubDate) {
  core::Json feed{{"version", version}};
  if (notes) feed["notes"] = *notes;
  if (pubDate) feed["pub_date"] = *pubDate;
  core::Json platforms = core::Json::object();
  for (const FeedPackage& package : packages) {
    platforms[package.target] = {{"url", package.url}, {"signature", package.signature}};
  }
  feed["platforms"] = platforms;
  return feed;
}

void FakeUpdateServer::publish(const core::Json& feed) {
  http_.answer("GET", "/updates/latest.json", FakeAnswer(200, feed.dump()));
}

void FakeUpdateServer::answerFeed(const FakeAnswer& answer) {
  http_.answer("GET", "/updates/latest.json", answer);
}

std::string FakeUpdateServer::servePackage(const std::string& name, const std::string& bytes) {
  auto content = std::make_shared<const std::string>(bytes);
  http_.handle("GET", "/packages/" + name,
               [content](const httplib::Request&, httplib::Response& response) {
                 response.set_content_provider(
                     content->size(), "application/vnd.debian.binary-package",
                     [content](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                       sink.write(content->data() + offset, std::min(length, kPiece));
                       return true;
                     });
               });
  return http_.url("/packages/" + name);
}

std::string FakeUpdateServer::serveCutPackage(const std::string& name, const std::string& bytes) {
  auto content = std::make_shared<const std::string>(bytes);
  http_.handle("GET", "/packages/" + name,
               [content](const httplib::Request&, httplib::Response& response) {
                 response.set_content_provider(
                     content->size(), "application/vnd.debian.binary-package",
                     [content](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                       const std::size_t half = content->size() / 2;
                       if (offset >= half) return false;  // the connection drops
                       sink.write(content->data() + offset, std::min(length, half - offset));
                       return true;
                     });
               });
  return http_.url("/packages/" + name);
}

std::size_t FakeUpdateServer::packageDownloads(const std::string& name) const {
  return http_.requestCount("/packages/" + name);
}

}  // namespace vetrolog::test
