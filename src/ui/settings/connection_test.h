#pragma once

#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "store/database.h"
#include "store/secret_store.h"
#include "store/settings_record.h"

namespace vetrolog::ui::settings {

// What a connection test may use besides the values to test. It runs on a
// thread of its own: the database is that thread's connection.
struct ConnectionTestContext {
  store::Database& db;
  std::shared_ptr<store::SecretStore> secrets;
  std::stop_token stop = {};
};

// Asks the source's service who the values sign in as. Gives the text shown
// after a successful test; throws with the message shown after a failed one
// ("Fill in the fields of this source first." without any request when the
// source's fields are not filled in). Blocking.
std::string testConnection(std::string_view source, const store::Settings& values,
                           const ConnectionTestContext& context);

}  // namespace vetrolog::ui::settings
