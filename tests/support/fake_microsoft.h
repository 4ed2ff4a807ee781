#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_http.h"

namespace vetrolog::test {

// A stand-in for the Microsoft identity platform on 127.0.0.1: the device
// authorization and token endpoints of one tenant, answering as the real
// service does (RFC 8628 and RFC 6749 bodies, AADSTS descriptions, 400 for
// every refusal). Form bodies only; anything else is an invalid_request.
//
//   FakeIdentityPlatform identity("contoso.onmicrosoft.com", "client-1");
//   identity.scriptDeviceAnswers({Poll::pending, Poll::slowDown, Poll::success});
//   ... authority identity.url() ...
class FakeIdentityPlatform {
 public:
  using Json = nlohmann::json;

  // How the token endpoint answers one device-code poll.
  enum class Poll { pending, slowDown, expired, declined, bare400, success };

  FakeIdentityPlatform(std::string tenant = "common", std::string clientId = "client-1");
  FakeIdentityPlatform(const FakeIdentityPlatform&) = delete;
  FakeIdentityPlatform& operator=(const FakeIdentityPlatform&) = delete;

  // The authority: "http://127.0.0.1:{port}".
  std::string url(std::string_view path = "") const { return server_.url(path); }
  std::string host() const { return server_.host(); }
  std::string devicePath() const;
  std::string tokenPath() const;

  // The device authorization the next device-code request gets; interval
  // none leaves the member out.
  void setDevice(std::int64_t expiresIn, std::optional<std::int64_t> interval);
  // The answers of the polls, in order; the last one repeats. Until set,
  // every poll is pending.
  void scriptPolls(std::vector<Poll> polls);
  // Whether token answers carry a new refresh token (they do by default).
  void rotateRefreshTokens(bool rotate);

  // The tokens issued last, and the refresh token that a renewal must bring.
  std::string accessToken() const;
  std::string refreshToken() const;
  // Makes the current refresh token unusable, as a revoked grant is.
  void revokeRefreshToken();

  std::vector<RecordedRequest> requests(const std::string& path) const {
    std::vector<RecordedRequest> matching;
    for (RecordedRequest& request : server_.requests()) {
      if (request.path == path) matching.push_back(std::move(request));
    }
    return matching;
  }
  std::size_t requestCount() const { return server_.requestCount(); }

  static constexpr const char* kDeviceCode = "DAQABAAEAAAD--DLA3VO7QrddgJg7WevrQ8aTp";
  static constexpr const char* kUserCode = "F7W9X2PLQ";

 private:
  void answerDevice(const httplib::Request& request, httplib::Response& response);
  void answerToken(const httplib::Request& request, httplib::Response& response);
  Json issueTokens();

  const std::string tenant_;
  const std::string clientId_;
  mutable std::mutex mutex_;
  std::int64_t expiresIn_ = 900;
  std::optional<std::int64_t> interval_ = 5;
  std::deque<Poll> polls_;
  bool rotate_ = true;
  int issued_ = 0;
  std::string accessToken_;
  std::string refreshToken_;
  FakeHttpServer server_;
};

// A stand-in for the Microsoft Graph calendar view on 127.0.0.1: the items
// given, cut to the window asked for (by start and end), in pages of $top
// (default 10) with @odata.nextLink continuation links carrying $skip, as
// Graph pages a calendar view. Refuses a missing or unknown bearer token with
// 401 InvalidAuthenticationToken and a view without its window with 400.
class FakeGraph {
 public:
  using Json = nlohmann::json;
  static constexpr const char* kViewPath = "/v1.0/me/calendarView";

  FakeGraph();
  FakeGraph(const FakeGraph&) = delete;
  FakeGraph& operator=(const FakeGraph&) = delete;

  std::string url(std::string_view path = "") const { return server_.url(path); }
  std::string host() const { return server_.host(); }

  // The bearer token requests must carry.
  void acceptToken(std::string token);
  // Calendar items with start.dateTime and end.dateTime in UTC.
  void setItems(std::vector<Json> items);
  // The next requests get this answer before the normal ones resume.
  void enqueue(FakeAnswer answer, int times = 1);

  std::vector<RecordedRequest> requests() const { return server_.requests(); }

 private:
  void answerView(const httplib::Request& request, httplib::Response& response);

  mutable std::mutex mutex_;
  std::string token_;
  std::vector<Json> items_;
  std::deque<FakeAnswer> queued_;
  FakeHttpServer server_;
};

// A calendar view item as Graph sends it, in UTC.
nlohmann::json graphItem(const std::string& id, const std::string& subject,
                         const std::string& start, const std::string& end);

}  // namespace vetrolog::test
