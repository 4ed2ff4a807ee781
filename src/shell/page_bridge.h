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

// The arguments (`id`, `html`) that hand an "html" command to the page, the
// markup made valid UTF-8. A long day's markup runs to megabytes: as an
// argument it is neither escaped into a literal here nor parsed as script in
// the page, which would hold up both processes around the first paint.
// A floating reference.
GVariant* htmlCommandArguments(const std::string& id, const std::string& markup);

// Both directions between the core and the page: commands go out through
// evaluate_javascript ("html" commands as the arguments of a function call),
// the page's messages come in through the "vetrolog" script message handler.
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
  void afterPaint(std::function<void()> then) override;
  std::optional<int> height() const override;

 private:
  static void onScriptMessage(WebKitUserContentManager* manager, WebKitJavascriptResult* result,
                              gpointer self);

  WebKitWebView* view_;
  WebKitUserContentManager* contentManager_;
  MessageHandler handler_;
  std::optional<StartupReport> startupReport_;
};

}  // namespace vetrolog::shell
