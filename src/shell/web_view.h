#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

#include "shell/glib_ptr.h"

namespace vetrolog::shell {

struct WebViewOptions {
  // Lets WebKitWebDriver drive this view (the --automation switch).
  bool automation = false;
  // Local storage lives here and survives restarts.
  std::filesystem::path dataDir;
  std::filesystem::path cacheDir;
};

// The web view that shows the page: its own context with persistent storage,
// the asset scheme, and a policy that keeps every navigation on the page's
// origin.
class AppWebView {
 public:
  // `onCloseRequested` runs when the page or an automation client closes the view.
  AppWebView(const WebViewOptions& options, std::function<void()> onCloseRequested);
  AppWebView(const AppWebView&) = delete;
  AppWebView& operator=(const AppWebView&) = delete;
  ~AppWebView();

  WebKitWebView* view() const { return view_.get(); }
  GtkWidget* widget() const { return GTK_WIDGET(view_.get()); }
  WebKitUserContentManager* contentManager() const { return contentManager_.get(); }
  void loadStartPage();

 private:
  static gboolean onDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self);
  static void onAutomationStarted(WebKitWebContext* context, WebKitAutomationSession* session,
                                  gpointer self);
  static WebKitWebView* onCreateAutomationView(WebKitAutomationSession* session, gpointer self);
  static void onClose(WebKitWebView* view, gpointer self);
  static void onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                     gpointer self);

  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitUserContentManager> contentManager_;
  GObjectPtr<WebKitWebView> view_;
  std::function<void()> onCloseRequested_;
  std::optional<std::chrono::steady_clock::time_point> lastCrash_;
};

}  // namespace vetrolog::shell
