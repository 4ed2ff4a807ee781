#include "support/secret_scope.h"

#include <unistd.h>

#include <atomic>
#include <exception>

#include "store/settings.h"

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

}  // namespace vetrolog::test
