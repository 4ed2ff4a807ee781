#pragma once

#include <gtk/gtk.h>

#include <functional>

namespace vetrolog::shell {

// The program's single window, "main": 1280 × 860 at start, at least
// 720 × 480, placed by the window system, resizable, with decorations.
class MainWindow {
 public:
  static constexpr int DEFAULT_WIDTH = 1280;
  static constexpr int DEFAULT_HEIGHT = 860;
  static constexpr int MIN_WIDTH = 720;
  static constexpr int MIN_HEIGHT = 480;

  // `onClosed` runs once when the window is gone.
  explicit MainWindow(std::function<void()> onClosed);
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;
  ~MainWindow();

  void setContent(GtkWidget* child);
  // Shows the window and gives it the focus.
  void present();
  void close();
  GtkWindow* window() const { return GTK_WINDOW(window_); }

 private:
  static void onDestroy(GtkWidget* widget, gpointer self);

  GtkWidget* window_;
  std::function<void()> onClosed_;
};

}  // namespace vetrolog::shell
