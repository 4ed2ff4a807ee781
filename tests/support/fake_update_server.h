#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "support/fake_http.h"

namespace vetrolog::test {

// One package of a feed document, for a target such as "linux-x86_64-deb".
struct FeedPackage {
  std::string target;
  std::string url;
  std::string signature;
};

// A feed document as the release script writes it: version, notes, pub_date
// and a platforms object with one entry per package.
core::Json feedDocument(const std::string& version, const std::vector<FeedPackage>& packages,
                        const std::optional<std::string>& notes = "Faster start.",
                        const std::optional<std::string>& pubDate = "2026-12-01T10:00:00Z");

// The maker's update server: the feed at /updates/latest.json, the packages
// under /packages/. Packages go out in pieces with their length announced.
class FakeUpdateServer {
 public:
  FakeHttpServer& http() { return http_; }
  std::string feedUrl() const { return http_.url("/updates/latest.json"); }

  void publish(const core::Json& feed);
  void answerFeed(const FakeAnswer& answer);
  // Serves the bytes at /packages/{name}; gives the address.
  std::string servePackage(const std::string& name, const std::string& bytes);
  // Announces the whole length but sends only the first half, then drops the
  // connection; gives the address.
  std::string serveCutPackage(const std::string& name, const std::string& bytes);

  std::size_t packageDownloads(const std::string& name) const;
  std::size_t feedRequests() const { return http_.requestCount("/updates/latest.json"); }

 private:
  FakeHttpServer http_;
};

}  // namespace vetrolog::test
