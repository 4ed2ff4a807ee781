#include "shell/web_view.h"

#include <chrono>
#include <string>

#include "core/log.h"
#include "shell/app_info.h"
#include "shell/asset_catalog.h"
#include "shell/asset_scheme.h"
#include "shell/rendering_mode.h"

namespace vetrolog::shell {
namespace {

GObjectPtr<WebKitWebContext> makeContext(const WebViewOptions& options) {
  // Not ephemeral: local storage (the theme, the collapsed stand-up) must
  // survive restarts.
  const GObjectPtr<WebKitWebsiteDataManager> data(
      webkit_website_data_manager_new("base-data-directory", options.dataDir.c_str(),
                                      "base-cache-directory", options.cacheDir.c_str(), nullptr));
  GObjectPtr<WebKitWebContext> context(
      webkit_web_context_new_with_website_data_manager(data.get()));
  registerAssetScheme(context.get());
  if (options.automation) webkit_web_context_set_automation_allowed(context.get(), TRUE);
  return context;
}

GObjectPtr<WebKitSettings> makeSettings() {
  GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  // The page's copy button falls back to the copy command, which needs this.
  webkit_settings_set_javascript_can_access_clipboard(settings.get(), TRUE);
  // The view says what the process chose (see chooseRenderingMode).
  if (withoutCompositing()) {
    webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  return settings;
}

}  // namespace

AppWebView::AppWebView(const WebViewOptions& options, std::function<void()> onCloseRequested)
    : context_(makeContext(options)),
      contentManager_(webkit_user_content_manager_new()),
      onCloseRequested_(std::move(onCloseRequested)) {
  const auto settings = makeSettings();
  auto* view =
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager",
                   contentManager_.get(), "settings", settings.get(), "is-controlled-by-automation",
                   options.automation ? TRUE : FALSE, nullptr);
  view_.reset(WEBKIT_WEB_VIEW(g_object_ref_sink(view)));
  g_signal_connect(view_.get(), "decide-policy", G_CALLBACK(onDecidePolicy), this);
  g_signal_connect(view_.get(), "close", G_CALLBACK(onClose), this);
  g_signal_connect(view_.get(), "web-process-terminated", G_CALLBACK(onWebProcessTerminated), this);
  if (options.automation) {
    g_signal_connect(context_.get(), "automation-started", G_CALLBACK(onAutomationStarted), this);
  }
}

AppWebView::~AppWebView() {
  g_signal_handlers_disconnect_by_data(view_.get(), this);
  g_signal_handlers_disconnect_by_data(context_.get(), this);
}

void AppWebView::loadStartPage() {
  webkit_web_view_load_uri(view_.get(), std::string(START_URI).c_str());
}

gboolean AppWebView::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // There is one window; web links reach the browser through the page's link handling.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri && isAppUri(uri)) {
    webkit_policy_decision_use(decision);
  } else {
    core::logInfo(std::string("Refused to leave the page for ") + (uri ? uri : "(no address)"));
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

void AppWebView::onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session,
                                     gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, APP_NAME);
  webkit_application_info_set_version(info, VERSION_MAJOR, VERSION_MINOR, VERSION_MICRO);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(onCreateAutomationView), self);
}

WebKitWebView* AppWebView::onCreateAutomationView(WebKitAutomationSession*, gpointer self) {
  // The automation client drives the one existing view.
  return static_cast<AppWebView*>(self)->view_.get();
}

void AppWebView::onClose(WebKitWebView*, gpointer self) {
  if (auto& close = static_cast<AppWebView*>(self)->onCloseRequested_) close();
}

void AppWebView::onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer self) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  auto* web = static_cast<AppWebView*>(self);
  const auto now = std::chrono::steady_clock::now();
  // Load the page again so the window is not left blank, but not in a loop
  // when it fails straight away again.
  const bool again = web->lastCrash_ && now - *web->lastCrash_ < std::chrono::seconds(10);
  web->lastCrash_ = now;
  core::logError(std::string(reason == WEBKIT_WEB_PROCESS_CRASHED
                                 ? "The page's web process crashed"
                                 : "The page's web process ran out of memory") +
                 (again ? "" : "; loading the page again"));
  if (!again) web->loadStartPage();
}

}  // namespace vetrolog::shell
