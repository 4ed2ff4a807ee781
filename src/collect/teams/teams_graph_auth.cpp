#include "collect/teams/teams_graph_auth.h"

#include <fmt/format.h>

#include <stdexcept>
#include <utility>

#include "collect/teams/microsoft_addresses.h"
#include "core/http_client.h"
#include "core/json_helpers.h"
#include "core/sleep.h"
#include "core/text.h"
#include "core/time.h"
#include "store/settings.h"

namespace vetrolog::collect::teams {
namespace {

constexpr const char* kNotSignedIn = "Not signed in to Microsoft. Sign in from the settings page.";
constexpr const char* kCancelled = "Sign-in cancelled.";
constexpr const char* kExpired = "The device code expired before the sign-in was completed.";

std::int64_t nowSeconds() {
  return core::Instant::now().epochSeconds();
}

core::Json bodyOf(const core::HttpResponse& response) {
  return response.json().value_or(core::Json::object());
}

// Why the identity platform refused: its description, else its code, else the status.
std::string refusalOf(const core::HttpResponse& response, const core::Json& body) {
  if (auto description = core::textAt(body, "error_description"); core::isFilled(description)) {
    return *description;
  }
  if (auto code = core::textAt(body, "error"); core::isFilled(code)) return *code;
  return fmt::format("HTTP {}", response.status);
}

}  // namespace

DeviceAuthorization DeviceAuthorization::fromJson(const core::Json& body) {
  DeviceAuthorization device;
  device.deviceCode = core::textAtOr(body, "device_code", "");
  device.userCode = core::textAtOr(body, "user_code", "");
  device.verificationUri = core::textAtOr(body, "verification_uri", "");
  device.expiresIn = core::integerAt(body, "expires_in").value_or(0);
  device.interval = core::integerAt(body, "interval");
  device.message = core::textAtOr(body, "message", "");
  return device;
}

TeamsGraphAuth::TeamsGraphAuth(TeamsGraphConfig config, store::Database& db,
                               std::shared_ptr<store::SecretStore> secrets)
    : config_(std::move(config)), db_(db), secrets_(std::move(secrets)) {}

std::string TeamsGraphAuth::endpoint(std::string_view name) const {
  std::string tenant = core::trim(config_.tenant);
  if (tenant.empty()) tenant = "common";
  std::string authority = microsoftAuthorityUrl();
  while (authority.ends_with('/')) authority.pop_back();
  return fmt::format("{}/{}/oauth2/v2.0/{}", authority, core::percentEncode(tenant), name);
}

DeviceAuthorization TeamsGraphAuth::startDeviceFlow(std::stop_token stop) const {
  const core::HttpClient client;
  const core::HttpResponse response = client.postForm(
      endpoint("devicecode"), {{"client_id", config_.clientId}, {"scope", kScope}}, stop);
  return DeviceAuthorization::fromJson(bodyOf(response));
}

void TeamsGraphAuth::pollToken(const DeviceAuthorization& device, std::stop_token stop) const {
  core::HttpClientOptions options;
  options.throwOnError = false;
  options.secrets = {device.deviceCode};
  const core::HttpClient client(std::move(options));
  const core::Instant deadline = core::Instant::now() + std::chrono::seconds(device.expiresIn);
  std::int64_t interval = device.interval.value_or(kDefaultIntervalSeconds);
  while (core::Instant::now() < deadline) {
    core::sleep(interval * 1000, stop);
    if (stop.stop_requested()) throw std::runtime_error(kCancelled);
    core::HttpResponse response;
    try {
      response = client.postForm(endpoint("token"),
                                 {{"grant_type", kDeviceCodeGrant},
                                  {"client_id", config_.clientId},
                                  {"device_code", device.deviceCode}},
                                 stop);
    } catch (const std::exception&) {
      if (stop.stop_requested()) throw std::runtime_error(kCancelled);
      throw;
    }
    const core::Json body = bodyOf(response);
    if (response.ok()) {
      store(body);
      return;
    }
    const std::string code = core::textAtOr(body, "error", "");
    if (code == "slow_down") {
      interval += kSlowDownSeconds;
    } else if (code != "authorization_pending") {
      throw std::runtime_error(client.redact(refusalOf(response, body)));
    }
  }
  throw std::runtime_error(kExpired);
}

bool TeamsGraphAuth::isSignedIn() const {
  if (!secrets_) return false;
  return core::isFilled(store::getSetting(db_, *secrets_, kTokenKey));
}

std::optional<TokenRecord> TeamsGraphAuth::load() const {
  if (!secrets_) return std::nullopt;
  const std::optional<std::string> text = store::getSetting(db_, *secrets_, kTokenKey);
  if (!text || text->empty()) return std::nullopt;
  const core::Json record = core::parseJsonOr(*text, core::Json::object());
  return TokenRecord{core::textAtOr(record, "access_token", ""),
                     core::textAt(record, "refresh_token"),
                     core::integerAt(record, "expires_at").value_or(0)};
}

void TeamsGraphAuth::store(const core::Json& tokenResponse) const {
  const std::optional<std::string> accessToken = core::textAt(tokenResponse, "access_token");
  // A success without a token would leave the user "signed in" with nothing to use.
  if (!core::isFilled(accessToken)) {
    throw std::runtime_error("The Microsoft sign-in answered without an access token.");
  }
  if (!secrets_) throw std::runtime_error("The desktop's secret store is not available.");
  std::optional<std::string> refreshToken = core::textAt(tokenResponse, "refresh_token");
  if (!refreshToken) {
    if (const auto previous = load()) refreshToken = previous->refreshToken;
  }
  // Members in this order: access_token, refresh_token, expires_at.
  nlohmann::ordered_json record;
  record["access_token"] = *accessToken;
  record["refresh_token"] = refreshToken ? nlohmann::ordered_json(*refreshToken) : nullptr;
  record["expires_at"] = nowSeconds() + core::integerAt(tokenResponse, "expires_in").value_or(0);
  store::setSetting(db_, *secrets_, kTokenKey, record.dump());
}

std::string TeamsGraphAuth::accessToken(std::stop_token stop) const {
  const std::optional<TokenRecord> record = load();
  if (!record) throw std::runtime_error(kNotSignedIn);
  if (record->expiresAt - kExpiryMarginSeconds > nowSeconds()) return record->accessToken;

  // The refused renewal's answer may repeat either token.
  core::HttpClientOptions options;
  options.secrets = {record->accessToken, record->refreshToken.value_or("")};
  const core::HttpClient client(std::move(options));
  const core::HttpResponse response =
      client.postForm(endpoint("token"),
                      {{"grant_type", "refresh_token"},
                       {"client_id", config_.clientId},
                       {"refresh_token", record->refreshToken.value_or("")},
                       {"scope", kScope}},
                      stop);
  const core::Json body = bodyOf(response);
  store(body);
  return core::textAtOr(body, "access_token", "");
}

void TeamsGraphAuth::signOut() const {
  if (!secrets_) return;
  store::setSetting(db_, *secrets_, kTokenKey, std::nullopt);
}

TeamsGraphAuth teamsGraphAuthFor(const store::Settings& settings, store::Database& db,
                                 std::shared_ptr<store::SecretStore> secrets) {
  return TeamsGraphAuth({settings.get("teams.tenant"), core::trim(settings.get("teams.client_id"))},
                        db, std::move(secrets));
}

}  // namespace vetrolog::collect::teams
