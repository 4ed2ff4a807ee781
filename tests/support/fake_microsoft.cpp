#include "support/fake_microsoft.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "core/http_url.h"
#include "core/service_time.h"

namespace vetrolog::test {
namespace {

using Json = nlohmann::json;

void sendJson(httplib::Response& response, int status, const Json& body) {
  response.status = status;
  response.set_content(body.dump(), "application/json; charset=utf-8");
}

// An identity-platform refusal, as the service words it.
void refuse(httplib::Response& response, const std::string& error, const std::string& description) {
  Json body = {{"error", error},
               {"error_description", description},
               {"error_codes", Json::array({70016})},
               {"timestamp", "2024-06-04 07:00:00Z"},
               {"trace_id", "0b3f5a10-8c2e-4d2b-9a4f-6f1e2d3c4b5a"},
               {"correlation_id", "7d1c2b3a-4e5f-6a7b-8c9d-0e1f2a3b4c5d"}};
  sendJson(response, 400, body);
}

std::string formValue(const core::FormFields& fields, const std::string& name) {
  for (const auto& [key, value] : fields) {
    if (key == name) return value;
  }
  return {};
}

bool isForm(const httplib::Request& request) {
  return request.get_header_value("Content-Type").starts_with("application/x-www-form-urlencoded");
}

// Refuses, as the service does, a body that is no form, lacks `required` or
// names another client; true when it did.
bool refusedForm(const httplib::Request& request, const core::FormFields& form,
                 const std::string& required, const std::string& clientId,
                 httplib::Response& response) {
  if (!isForm(request) || formValue(form, required).empty()) {
    refuse(
        response, "invalid_request",
        "AADSTS900144: The request body must contain the following parameter: '" + required + "'.");
    return true;
  }
  if (formValue(form, "client_id") != clientId) {
    refuse(response, "unauthorized_client",
           "AADSTS700016: Application with identifier '" + formValue(form, "client_id") +
               "' was not found in the directory.");
    return true;
  }
  return false;
}

}  // namespace

FakeIdentityPlatform::FakeIdentityPlatform(std::string tenant, std::string clientId)
    : tenant_(std::move(tenant)), clientId_(std::move(clientId)) {
  server_.handle("POST", devicePath(),
                 [this](const httplib::Request& request, httplib::Response& response) {
                   answerDevice(request, response);
                 });
  server_.handle("POST", tokenPath(),
                 [this](const httplib::Request& request, httplib::Response& response) {
                   answerToken(request, response);
                 });
}

std::string FakeIdentityPlatform::devicePath() const {
  return "/" + tenant_ + "/oauth2/v2.0/devicecode";
}

std::string FakeIdentityPlatform::tokenPath() const {
  return "/" + tenant_ + "/oauth2/v2.0/token";
}

void FakeIdentityPlatform::setDevice(std::int64_t expiresIn, std::optional<std::int64_t> interval) {
  const std::scoped_lock lock(mutex_);
  expiresIn_ = expiresIn;
  interval_ = interval;
}

void FakeIdentityPlatform::scriptPolls(std::vector<Poll> polls) {
  const std::scoped_lock lock(mutex_);
  polls_.assign(polls.begin(), polls.end());
}

void FakeIdentityPlatform::rotateRefreshTokens(bool rotate) {
  const std::scoped_lock lock(mutex_);
  rotate_ = rotate;
}

std::string FakeIdentityPlatform::accessToken() const {
  const std::scoped_lock lock(mutex_);
  return accessToken_;
}

std::string FakeIdentityPlatform::refreshToken() const {
  const std::scoped_lock lock(mutex_);
  return refreshToken_;
}

void FakeIdentityPlatform::revokeRefreshToken() {
  const std::scoped_lock lock(mutex_);
  refreshToken_ = "revoked";
}

void FakeIdentityPlatform::answerDevice(const httplib::Request& request,
                                        httplib::Response& response) {
  const core::FormFields form = core::formDecode(request.body);
  if (refusedForm(request, form, "client_id", clientId_, response)) return;
  const std::scoped_lock lock(mutex_);
  Json body = {{"user_code", kUserCode},
               {"device_code", kDeviceCode},
               {"verification_uri", "https://microsoft.com/devicelogin"},
               {"expires_in", expiresIn_},
               {"message", fmt::format("To sign in, use a web browser to open the page "
                                       "https://microsoft.com/devicelogin and enter the code {} "
                                       "to authenticate.",
                                       kUserCode)}};
  if (interval_) body["interval"] = *interval_;
  sendJson(response, 200, body);
}

FakeIdentityPlatform::Json FakeIdentityPlatform::issueTokens() {
  ++issued_;
  accessToken_ = fmt::format("EwBwA8l6BAAUbDba3x2OMJElkF7gJ4z2-access-{}", issued_);
  Json body = {{"token_type", "Bearer"},
               {"scope", "Calendars.Read openid profile offline_access"},
               {"expires_in", 3599},
               {"ext_expires_in", 3599},
               {"access_token", accessToken_}};
  if (issued_ == 1 || rotate_) {
    refreshToken_ = fmt::format("M.C107_BAY.-refresh-{}", issued_);
    body["refresh_token"] = refreshToken_;
  }
  return body;
}

void FakeIdentityPlatform::answerToken(const httplib::Request& request,
                                       httplib::Response& response) {
  const core::FormFields form = core::formDecode(request.body);
  if (refusedForm(request, form, "grant_type", clientId_, response)) return;
  const std::string grant = formValue(form, "grant_type");
  const std::scoped_lock lock(mutex_);
  if (grant == "refresh_token") {
    if (formValue(form, "refresh_token") != refreshToken_ || refreshToken_.empty()) {
      refuse(response, "invalid_grant",
             "AADSTS70000: The provided value for the 'refresh_token' is not valid.");
      return;
    }
    sendJson(response, 200, issueTokens());
    return;
  }
  if (grant != "urn:ietf:params:oauth:grant-type:device_code") {
    refuse(response, "unsupported_grant_type",
           "AADSTS70003: The app requested an unsupported grant type '" + grant + "'.");
    return;
  }
  if (formValue(form, "device_code") != kDeviceCode) {
    refuse(response, "bad_verification_code", "AADSTS70019: Verification code expired.");
    return;
  }
  const Poll poll = polls_.empty() ? Poll::pending : polls_.front();
  if (polls_.size() > 1) polls_.pop_front();
  switch (poll) {
    case Poll::pending:
      refuse(response, "authorization_pending",
             "AADSTS70016: OAuth 2.0 device flow error. Authorization is pending. Continue "
             "polling.");
      return;
    case Poll::slowDown:
      sendJson(response, 400, {{"error", "slow_down"}});
      return;
    case Poll::expired:
      refuse(response, "expired_token",
             "AADSTS70020: The provided value for the input parameter 'device_code' is not "
             "valid. This device code has expired.");
      return;
    case Poll::declined:
      sendJson(response, 400, {{"error", "access_denied"}});
      return;
    case Poll::bare400:
      response.status = 400;
      response.set_content("", "text/html");
      return;
    case Poll::success:
      sendJson(response, 200, issueTokens());
      return;
  }
}

FakeGraph::FakeGraph() {
  server_.handle("GET", kViewPath,
                 [this](const httplib::Request& request, httplib::Response& response) {
                   answerView(request, response);
                 });
}

void FakeGraph::acceptToken(std::string token) {
  const std::scoped_lock lock(mutex_);
  token_ = std::move(token);
}

void FakeGraph::setItems(std::vector<Json> items) {
  const std::scoped_lock lock(mutex_);
  items_ = std::move(items);
}

void FakeGraph::enqueue(FakeAnswer answer, int times) {
  const std::scoped_lock lock(mutex_);
  for (int i = 0; i < times; ++i) queued_.push_back(answer);
}

void FakeGraph::answerView(const httplib::Request& request, httplib::Response& response) {
  const std::scoped_lock lock(mutex_);
  if (!queued_.empty()) {
    const FakeAnswer answer = queued_.front();
    queued_.pop_front();
    response.status = answer.status;
    for (const auto& [name, value] : answer.headers) response.set_header(name, value);
    response.set_content(answer.body, answer.contentType);
    return;
  }
  if (request.get_header_value("Authorization") != "Bearer " + token_) {
    sendJson(response, 401,
             {{"error",
               {{"code", "InvalidAuthenticationToken"},
                {"message", "Access token has expired or is not yet valid."},
                {"innerError", {{"date", "2024-06-04T07:00:00"}}}}}});
    return;
  }
  if (!request.has_param("startDateTime") || !request.has_param("endDateTime")) {
    sendJson(response, 400,
             {{"error",
               {{"code", "ErrorInvalidParameter"},
                {"message",
                 "This request requires a time window specified by the query string "
                 "parameters StartDateTime and EndDateTime."}}}});
    return;
  }
  const auto from = core::parseServiceTime(request.get_param_value("startDateTime"));
  const auto to = core::parseServiceTime(request.get_param_value("endDateTime"));
  std::vector<Json> inWindow;
  for (const Json& item : items_) {
    const auto start = core::parseServiceTime(item["start"]["dateTime"].get<std::string>());
    const auto end = core::parseServiceTime(item["end"]["dateTime"].get<std::string>());
    if (start < to && end > from) inWindow.push_back(item);
  }
  const std::size_t top =
      request.has_param("$top") ? std::stoul(request.get_param_value("$top")) : 10;
  const std::size_t skip =
      request.has_param("$skip") ? std::stoul(request.get_param_value("$skip")) : 0;
  std::vector<std::string> selected;
  if (request.has_param("$select")) {
    std::string list = request.get_param_value("$select");
    for (std::size_t at = 0; at <= list.size();) {
      const std::size_t comma = std::min(list.find(',', at), list.size());
      selected.push_back(list.substr(at, comma - at));
      at = comma + 1;
    }
  }
  Json page = Json::array();
  for (std::size_t i = skip; i < inWindow.size() && i < skip + top; ++i) {
    Json item = {{"@odata.etag", "W/\"DwAAABYAAAB\""}};
    for (const auto& [key, value] : inWindow[i].items()) {
      if (selected.empty() || key == "id" ||
          std::find(selected.begin(), selected.end(), key) != selected.end()) {
        item[key] = value;
      }
    }
    page.push_back(std::move(item));
  }
  Json body = {
      {"@odata.context", "https://graph.microsoft.com/v1.0/$metadata#users('a1b2')/calendarView"},
      {"value", page}};
  if (skip + top < inWindow.size()) {
    core::FormFields next;
    for (const auto& [name, value] : request.params) {
      if (name != "$skip") next.emplace_back(name, value);
    }
    next.emplace_back("$skip", std::to_string(skip + top));
    body["@odata.nextLink"] = server_.url(kViewPath) + "?" + core::formEncode(next);
  }
  sendJson(response, 200, body);
}

nlohmann::json graphItem(const std::string& id, const std::string& subject,
                         const std::string& start, const std::string& end) {
  return {{"id", id},
          {"subject", subject},
          {"start", {{"dateTime", start}, {"timeZone", "UTC"}}},
          {"end", {{"dateTime", end}, {"timeZone", "UTC"}}},
          {"isOnlineMeeting", true},
          {"isCancelled", false},
          {"isAllDay", false},
          {"webLink",
           "https://outlook.office365.com/owa/?itemid=" + id + "&exvsurl=1&path=/calendar/item"},
          {"responseStatus", {{"response", "accepted"}, {"time", "2024-06-01T08:00:00Z"}}},
          {"bodyPreview", "Join the meeting now"}};
}

}  // namespace vetrolog::test
