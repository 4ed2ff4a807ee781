#include "support/secret_scope.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <atomic>
#include <exception>
#include <stdexcept>

#include "store/settings.h"
#include "support/child_process.h"

namespace vetrolog::test {

SecretScope::SecretScope(const std::string& prefix) {
  static std::atomic<int> count = 0;
  name_ = prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(count++);
}

SecretScope::~SecretScope() {
  shell::SecretServiceStore secrets(name_);
  // A test may leave the keyring locked; its own session then goes with it.
  try {
    for (const std::string_view key : store::SECRET_SETTING_KEYS) secrets.remove(std::string(key));
  } catch (const std::exception&) {
  }
}

bool inKeyringOfItsOwn() {
  if (isRerunChild()) return true;
  const ChildResult result =
      rerunCurrentTest({{"VETROLOG_KEEP_DISPLAY", "1"}},
                       {std::string(VETROLOG_SOURCE_DIR) + "/scripts/with-test-session"});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  return false;
}

void lockDefaultKeyring() {
  g_autoptr(GError) error = nullptr;
  g_autoptr(SecretService) service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (!service) throw std::runtime_error(error->message);
  g_autoptr(SecretCollection) collection = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  if (!collection) throw std::runtime_error("the session has no default keyring");
  GList objects{collection, nullptr, nullptr};
  if (secret_service_lock_sync(service, &objects, nullptr, nullptr, &error) != 1) {
    throw std::runtime_error("the default keyring could not be locked");
  }
}

}  // namespace vetrolog::test
