#include "shell/rendering_mode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "shell/glib_ptr.h"

namespace vetrolog::shell {
namespace {

constexpr const char* kVariable = "WEBKIT_DISABLE_COMPOSITING_MODE";

std::optional<std::string> variable() {
  const char* value = std::getenv(kVariable);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

std::optional<std::string> passedOn(GAppLaunchContext* context) {
  gchar** environment = g_app_launch_context_get_environment(context);
  const gchar* value = g_environ_getenv(environment, kVariable);
  std::optional<std::string> result = value ? std::optional<std::string>(value) : std::nullopt;
  g_strfreev(environment);
  return result;
}

TEST(RenderingMode, CompositingIsOffUnlessTheUserChoseAndOthersGetTheUserEnvironment) {
  const std::optional<std::string> saved = variable();
  struct Case {
    std::optional<std::string> user;
    bool without;
  };
  for (const Case& c : {Case{std::nullopt, true}, Case{"0", false}, Case{"1", true}}) {
    const std::string name = c.user.value_or("unset");
    if (c.user) {
      setenv(kVariable, c.user->c_str(), 1);
    } else {
      unsetenv(kVariable);
    }
    chooseRenderingMode();
    EXPECT_EQ(withoutCompositing(), c.without) << name;
    EXPECT_EQ(variable(), c.user ? c.user : std::optional<std::string>("1")) << name;
    EXPECT_EQ(passedOn(launchContextForOthers().get()), c.user) << name;
    // Choosing twice keeps the first choice.
    chooseRenderingMode();
    EXPECT_EQ(passedOn(launchContextForOthers().get()), c.user) << name;
    // A restart starts from the user's environment again.
    forgetRenderingMode();
    EXPECT_EQ(variable(), c.user) << name;
  }
  if (saved) {
    setenv(kVariable, saved->c_str(), 1);
  } else {
    unsetenv(kVariable);
  }
}

}  // namespace
}  // namespace vetrolog::shell
