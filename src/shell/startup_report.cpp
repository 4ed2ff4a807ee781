#include "shell/startup_report.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "shell/glib_ptr.h"

namespace vetrolog::shell {
namespace {

struct PaintWait {
  void (*done)(gpointer);
  gpointer data;
};

constexpr const char* DOUBLE_FRAME =
    "await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));";

void onFramesDone(GObject* view, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<PaintWait> wait(static_cast<PaintWait*>(data));
  ErrorSlot error;
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
          WEBKIT_WEB_VIEW(view), result, error.out())) {
    g_object_unref(value);
  }
  wait->done(wait->data);
}

}  // namespace

bool StartupReport::requested() {
  const char* value = std::getenv("VETROLOG_STARTUP_REPORT");
  return value && *value;
}

void printStartupMark(const char* event) {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  std::printf("vetrolog-startup %s %lld\n", event,
              static_cast<long long>(std::chrono::nanoseconds(now).count()));
  std::fflush(stdout);
}

void afterNextPaint(WebKitWebView* view, void (*done)(gpointer), gpointer data) {
  webkit_web_view_call_async_javascript_function(
      view, DOUBLE_FRAME, -1, nullptr, nullptr, nullptr, nullptr, onFramesDone,
      std::make_unique<PaintWait>(PaintWait{done, data}).release());
}

void StartupReport::messageReceived() {
  if (ready_) return;
  ready_ = true;
  printStartupMark("ready");
}

void StartupReport::commandSent(WebKitWebView* view, const core::Json& command) {
  if (painted_ || command.value("type", "") != "html" || command.value("id", "") != "app") return;
  painted_ = true;
  afterNextPaint(
      view, [](gpointer) { printStartupMark("painted"); }, nullptr);
}

}  // namespace vetrolog::shell
