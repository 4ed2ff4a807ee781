// The comparison for the start-up benchmark: a bare WebKitGTK window of the
// same size that loads an empty local page, and reports the same start-up
// marks as the program does under VETROLOG_STARTUP_REPORT ("ready" when the
// page has loaded, "painted" when its first frame has been drawn).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/startup_report.h"

namespace {

void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  vetrolog::shell::printStartupMark("ready");
  vetrolog::shell::afterNextPaint(
      view, [](gpointer) { vetrolog::shell::printStartupMark("painted"); }, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) return 101;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 860);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><title>Bare</title>",
                            "file:///");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
