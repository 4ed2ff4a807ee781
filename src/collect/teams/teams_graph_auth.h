#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/json.h"
#include "store/database.h"
#include "store/secret_store.h"
#include "store/settings_record.h"

namespace vetrolog::collect::teams {

struct TeamsGraphConfig {
  std::string tenant;    // as stored; blank means "common"
  std::string clientId;  // trimmed
};

// The identity platform's answer to a device-code request (RFC 8628 names).
// The user opens `verificationUri` and types `userCode`; `pollToken` waits
// for them to finish.
struct DeviceAuthorization {
  std::string deviceCode;
  std::string userCode;
  std::string verificationUri;
  std::int64_t expiresIn = 0;            // seconds
  std::optional<std::int64_t> interval;  // seconds between polls, when given
  std::string message;                   // the service's own instructions, may be empty

  // Read leniently: what is missing is empty or none.
  static DeviceAuthorization fromJson(const core::Json& body);
};

// The stored token record.
struct TokenRecord {
  std::string accessToken;
  std::optional<std::string> refreshToken;
  std::int64_t expiresAt = 0;  // whole seconds since the epoch
};

// The Microsoft sign-in of a public client application that the user
// registered: the OAuth 2.0 device authorization grant, and renewal with the
// refresh token. The token record lives only in the desktop's secret store,
// under kTokenKey, through store::getSetting / store::setSetting; the
// settings load and save never touch it.
//
// Every call blocks: run it on a background thread, with a database
// connection of that thread (`db` is used on the calling thread only) and the
// job's stop token. The secret store may be shared between threads.
class TeamsGraphAuth {
 public:
  static constexpr const char* kTokenKey = "teams.oauth_token";
  static constexpr const char* kScope = "Calendars.Read offline_access";
  static constexpr const char* kDeviceCodeGrant = "urn:ietf:params:oauth:grant-type:device_code";
  // A token that expires within the margin is renewed before use.
  static constexpr std::int64_t kExpiryMarginSeconds = 60;
  static constexpr std::int64_t kDefaultIntervalSeconds = 5;
  static constexpr std::int64_t kSlowDownSeconds = 5;

  // `secrets` may be null (a run without the desktop's store): the user then
  // counts as signed out and storing fails.
  TeamsGraphAuth(TeamsGraphConfig config, store::Database& db,
                 std::shared_ptr<store::SecretStore> secrets);

  const TeamsGraphConfig& config() const { return config_; }

  // Asks for a device code. Throws core::HttpError for a refusal.
  DeviceAuthorization startDeviceFlow(std::stop_token stop = {}) const;

  // Polls for the token, the first time one interval after the start, until
  // the user completes the sign-in (the record is then stored), declines it,
  // the code expires or `stop` fires. Throws with the message for the user:
  // "Sign-in cancelled.", "The device code expired before the sign-in was
  // completed.", or the service's description of its refusal.
  void pollToken(const DeviceAuthorization& device, std::stop_token stop) const;

  // True when a token record is stored.
  bool isSignedIn() const;

  // A valid access token, renewed first when it expires within the margin.
  // Throws "Not signed in to Microsoft. Sign in from the settings page." with
  // no record, core::HttpError for a refused renewal (the record stays).
  std::string accessToken(std::stop_token stop = {}) const;

  // Deletes the token record; nothing is sent to the identity platform.
  void signOut() const;

  // Writes the record of a token response, keeping the previous refresh
  // token when the response carries none. Throws when the response has no
  // access token or the secret store refuses the record.
  void store(const core::Json& tokenResponse) const;

  // The stored record, or none.
  std::optional<TokenRecord> load() const;

  // The address of "devicecode" or "token" under the authority and tenant.
  std::string endpoint(std::string_view name) const;

 private:
  TeamsGraphConfig config_;
  store::Database& db_;
  std::shared_ptr<store::SecretStore> secrets_;
};

// The sign-in of the settings: `teams.tenant` as stored, `teams.client_id` trimmed.
TeamsGraphAuth teamsGraphAuthFor(const store::Settings& settings, store::Database& db,
                                 std::shared_ptr<store::SecretStore> secrets);

}  // namespace vetrolog::collect::teams
