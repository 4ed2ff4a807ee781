#include "support/x_clipboard.h"

#include <gtk/gtk.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace vetrolog::test {
namespace {

struct Request {
  std::optional<std::string> text;
  bool answered = false;
  GMainLoop* loop = nullptr;
};

// A request that timed out may still be answered later: keep it.
std::vector<std::shared_ptr<Request>>& pending() {
  static std::vector<std::shared_ptr<Request>> requests;
  return requests;
}

}  // namespace

std::optional<std::string> readClipboardText(const std::string& display,
                                             std::chrono::milliseconds timeout) {
  // GTK starts once, on the first display asked for.
  static const bool started = [&] {
    g_setenv("DISPLAY", display.c_str(), TRUE);
    return gtk_init_check(nullptr, nullptr) != FALSE;
  }();
  if (!started) throw std::runtime_error("GTK cannot open the display " + display);
  GdkDisplay* screen = gdk_display_get_default();
  if (display != gdk_display_get_name(screen)) screen = gdk_display_open(display.c_str());
  if (!screen) throw std::runtime_error("cannot open the display " + display);
  GtkClipboard* clipboard = gtk_clipboard_get_for_display(screen, GDK_SELECTION_CLIPBOARD);
  auto request = std::make_shared<Request>();
  pending().push_back(request);
  std::unique_ptr<GMainLoop, decltype(&g_main_loop_unref)> loop(g_main_loop_new(nullptr, FALSE),
                                                                g_main_loop_unref);
  request->loop = loop.get();
  gtk_clipboard_request_text(
      clipboard,
      [](GtkClipboard*, const gchar* text, gpointer data) {
        auto* answered = static_cast<Request*>(data);
        answered->answered = true;
        if (text) answered->text = text;
        if (answered->loop) g_main_loop_quit(answered->loop);
      },
      request.get());
  const guint timer = g_timeout_add(
      static_cast<guint>(timeout.count()),
      [](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
      },
      loop.get());
  if (!request->answered) g_main_loop_run(loop.get());
  if (request->answered) g_source_remove(timer);
  request->loop = nullptr;
  return request->text;
}

}  // namespace vetrolog::test
