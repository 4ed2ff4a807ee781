#pragma once

#include <gio/gio.h>

#include "shell/glib_ptr.h"

namespace vetrolog::shell {

// The page is text and tables: drawn without compositing it paints its
// first frame sooner, still scrolls a long day at the full frame rate, and
// the program takes about 100 MiB less memory. WebKitGTK decides whether the whole process may use
// compositing from WEBKIT_DISABLE_COMPOSITING_MODE when it makes the first view; the view's
// acceleration setting alone still leaves the GL set-up on the way to the first frame. So this sets
// the variable, unless the user set it: "0" brings compositing back. Call it first in main, before
// other threads run.
void chooseRenderingMode();

// Whether the page is drawn without compositing.
bool withoutCompositing();

// The context to launch other programs with (the browser, the file
// manager): they get the user's environment, without the variable that
// chooseRenderingMode set for this process.
GObjectPtr<GAppLaunchContext> launchContextForOthers();

// Takes the variable back out of this process's environment, before it
// runs another program in its place.
void forgetRenderingMode();

}  // namespace vetrolog::shell
