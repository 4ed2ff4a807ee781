#pragma once

#include <string>

#include "shell/secret_service.h"

namespace vetrolog::test {

// A part of the test session's keyring for one test's program, so that tests
// storing tokens may run side by side; emptied again when the test ends. Give
// the program its name in VETROLOG_SECRET_SCOPE.
class SecretScope {
 public:
  explicit SecretScope(const std::string& prefix = "com.vetrolog.test");
  SecretScope(const SecretScope&) = delete;
  SecretScope& operator=(const SecretScope&) = delete;
  ~SecretScope();

  const std::string& name() const { return name_; }
  shell::SecretServiceStore store() const { return shell::SecretServiceStore(name_); }

 private:
  std::string name_;
};

// Gives the running test a keyring of its own, for a test that locks the
// keyring or stores tokens others must not see: in the test's own process it
// runs the test again under a test session of its own (same display), expects
// that run to pass and returns false; in that run it returns true.
//   if (!inKeyringOfItsOwn()) return;
bool inKeyringOfItsOwn();

// Locks the session's default keyring; throws when it cannot. Under the test
// session no prompt can unlock it again, so run such a test in a session of
// its own.
void lockDefaultKeyring();

}  // namespace vetrolog::test
