#include "shell/main_window.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <utility>

#include "shell/asset_catalog.h"
#include "shell/glib_ptr.h"

namespace vetrolog::shell {
namespace {

// The window icon is the page's own logo.
void setIcon(GtkWindow* window) {
  const AssetResponse logo = serveAsset("/logo.png");
  if (logo.status != 200) return;
  const GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  const bool loaded =
      gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(logo.body.data()),
                              logo.body.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader.get(), nullptr);
  if (GdkPixbuf* icon = loaded ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr) {
    gtk_window_set_icon(window, icon);
  }
}

}  // namespace

MainWindow::MainWindow(std::function<void()> onClosed)
    : window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)), onClosed_(std::move(onClosed)) {
  // The window holds a reference of its own until it is destroyed.
  g_object_ref_sink(window_);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_widget_set_name(window_, "main");
  gtk_window_set_role(window, "main");
  gtk_window_set_title(window, "Vetrolog");
  gtk_window_set_default_size(window, DEFAULT_WIDTH, DEFAULT_HEIGHT);
  GdkGeometry limits{};
  limits.min_width = MIN_WIDTH;
  limits.min_height = MIN_HEIGHT;
  gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window, TRUE);
  gtk_window_set_decorated(window, TRUE);
  gtk_window_set_position(window, GTK_WIN_POS_NONE);
  setIcon(window);
  g_signal_connect(window_, "destroy", G_CALLBACK(onDestroy), this);
}

MainWindow::~MainWindow() {
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_widget_destroy(window_);
  g_object_unref(window_);
}

void MainWindow::setContent(GtkWidget* child) {
  gtk_container_add(GTK_CONTAINER(window_), child);
}

void MainWindow::present() {
  gtk_widget_show_all(window_);
  gtk_window_present(GTK_WINDOW(window_));
}

void MainWindow::close() {
  gtk_window_close(GTK_WINDOW(window_));
}

void MainWindow::onDestroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  if (auto done = std::exchange(window->onClosed_, nullptr)) done();
}

}  // namespace vetrolog::shell
