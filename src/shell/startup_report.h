#pragma once

#include <webkit2/webkit2.h>

#include "core/json.h"

namespace vetrolog::shell {

// Start-up timing for the benchmark, only when VETROLOG_STARTUP_REPORT is set.
// Prints to standard output, in steady-clock (CLOCK_MONOTONIC) nanoseconds:
//   "vetrolog-startup ready NS"    the page's first message reached the shell
//   "vetrolog-startup painted NS"  the first page was painted
// "Painted" is when a second animation frame begins after the first command
// that fills the main element: the frame holding that content has then been
// drawn.
class StartupReport {
 public:
  static bool requested();

  void messageReceived();
  void commandSent(WebKitWebView* view, const core::Json& command);

 private:
  bool ready_ = false;
  bool painted_ = false;
};

// Prints one line "vetrolog-startup EVENT NS" with the current steady time.
void printStartupMark(const char* event);

// Runs `done` once the frame after the current one has begun in the page.
void afterNextPaint(WebKitWebView* view, void (*done)(gpointer), gpointer data);

}  // namespace vetrolog::shell
