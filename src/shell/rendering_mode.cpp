#include "shell/rendering_mode.h"

#include <cstdlib>
#include <cstring>

namespace vetrolog::shell {
namespace {

constexpr const char* kVariable = "WEBKIT_DISABLE_COMPOSITING_MODE";

// Whether this process set the variable itself.
bool chosenHere = false;

}  // namespace

void chooseRenderingMode() {
  if (std::getenv(kVariable)) return;
  setenv(kVariable, "1", 0);
  chosenHere = true;
}

bool withoutCompositing() {
  // WebKit's own reading: set and not "0".
  const char* value = std::getenv(kVariable);
  return value && std::strcmp(value, "0") != 0;
}

GObjectPtr<GAppLaunchContext> launchContextForOthers() {
  GObjectPtr<GAppLaunchContext> context(g_app_launch_context_new());
  if (chosenHere) g_app_launch_context_unsetenv(context.get(), kVariable);
  return context;
}

void forgetRenderingMode() {
  if (!chosenHere) return;
  unsetenv(kVariable);
  chosenHere = false;
}

}  // namespace vetrolog::shell
