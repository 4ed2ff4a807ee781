#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

#include "core/json.h"
#include "shell/startup_report.h"
#include "ui/view.h"

namespace vetrolog::shell {

// The JavaScript that hands one command to the page's runtime. The command is
// spliced in as an ASCII-only JSON literal, so no text in it can end the
// literal or the script.
std::string commandScript(const core::Json& command);

// Both directions between the core and the page: commands go out through
// evaluate_javascript, the page's messages come in through the "vetrolog"
// script message handler.
class PageBridge final : public ui::View {
 public:
  using MessageHandler = std::function<void(const std::string& message)>;

  PageBridge(WebKitWebView* view, WebKitUserContentManager* contentManager);
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;
  ~PageBridge() override;

  // Receives every message text the page sends.
  void setMessageHandler(MessageHandler handler) { handler_ = std::move(handler); }
  void apply(const core::Json& command) override;

 private:
  static void onScriptMessage(WebKitUserContentManager* manager, WebKitJavascriptResult* result,
                              gpointer self);

  WebKitWebView* view_;
  WebKitUserContentManager* contentManager_;
  MessageHandler handler_;
  std::optional<StartupReport> startupReport_;
};

}  // namespace vetrolog::shell
