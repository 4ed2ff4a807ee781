/*
 * Checks that the per-user directories come from the XDG variables when these hold absolute paths,
 * and otherwise from fixed folders under HOME. Each block swaps the environment with scoped
 * objects, which put the old values back in reverse order.
 */
#include "shell/user_dirs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace vetrolog::shell {
namespace {

// Sets or removes one variable for the life of the object.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    // The old value is copied because setenv may invalidate the pointer getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(UserDirs, FollowTheXdgVariablesElseTheHomeDirectory) {
  ScopedVariable home("HOME", "/home/ana");
  {
    ScopedVariable config("XDG_CONFIG_HOME", "/cfg");
    ScopedVariable data("XDG_DATA_HOME", "/data");
    ScopedVariable cache("XDG_CACHE_HOME", "/cache");
    EXPECT_EQ(appConfigDir(), "/cfg/com.vetrolog.desktop");
    EXPECT_EQ(appDataDir(), "/data/com.vetrolog.desktop");
    EXPECT_EQ(appCacheDir(), "/cache/com.vetrolog.desktop");
  }
  {
    // Three ways to be unusable, one per variable: empty, relative and unset. Each falls back to
    // its folder under HOME.
    ScopedVariable config("XDG_CONFIG_HOME", "");
    ScopedVariable data("XDG_DATA_HOME", "relative/data");
    ScopedVariable cache("XDG_CACHE_HOME", nullptr);
    EXPECT_EQ(appConfigDir(), "/home/ana/.config/com.vetrolog.desktop");
    EXPECT_EQ(appDataDir(), "/home/ana/.local/share/com.vetrolog.desktop");
    EXPECT_EQ(appCacheDir(), "/home/ana/.cache/com.vetrolog.desktop");
  }
}

}  // namespace
}  // namespace vetrolog::shell
