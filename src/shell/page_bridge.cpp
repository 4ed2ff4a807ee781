#include "shell/page_bridge.h"

#include <exception>
#include <memory>

#include "core/log.h"
#include "shell/glib_ptr.h"

namespace vetrolog::shell {
namespace {

constexpr const char* HANDLER_NAME = "vetrolog";

// Runs with the arguments of htmlCommandArguments.
constexpr const char* HTML_COMMAND = "window.__vetrolog.apply({type: 'html', id, html});";

void onCommandEvaluated(GObject* view, GAsyncResult* result, gpointer) {
  ErrorSlot error;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, error.out());
  if (value) g_object_unref(value);
  if (error) core::logError("A page command failed: " + error.message());
}

void onHtmlCommandCalled(GObject* view, GAsyncResult* result, gpointer) {
  ErrorSlot error;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                          result, error.out());
  if (value) g_object_unref(value);
  if (error) core::logError("A page command failed: " + error.message());
}

GVariant* validString(const std::string& text) {
  return g_variant_new_take_string(
      g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
}

std::string messageText(WebKitJavascriptResult* result) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // The runtime sends JSON text; anything else is passed on as its JSON form
  // and dropped by the core as malformed.
  const GCharPtr text(jsc_value_is_string(value) ? jsc_value_to_string(value)
                                                 : jsc_value_to_json(value, 0));
  return text ? std::string(text.get()) : std::string();
}

}  // namespace

std::string commandScript(const core::Json& command) {
  return "window.__vetrolog.apply(" +
         command.dump(-1, ' ', true, core::Json::error_handler_t::replace) + ");";
}

GVariant* htmlCommandArguments(const std::string& id, const std::string& markup) {
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "id", validString(id));
  g_variant_builder_add(&arguments, "{sv}", "html", validString(markup));
  return g_variant_builder_end(&arguments);
}

PageBridge::PageBridge(WebKitWebView* view, WebKitUserContentManager* contentManager)
    : view_(view), contentManager_(contentManager) {
  if (StartupReport::requested()) startupReport_.emplace();
  g_signal_connect(contentManager_, "script-message-received::vetrolog",
                   G_CALLBACK(onScriptMessage), this);
  webkit_user_content_manager_register_script_message_handler(contentManager_, HANDLER_NAME);
}

PageBridge::~PageBridge() {
  webkit_user_content_manager_unregister_script_message_handler(contentManager_, HANDLER_NAME);
  g_signal_handlers_disconnect_by_data(contentManager_, this);
}

void PageBridge::apply(const core::Json& command) {
  const auto id = command.find("id");
  const auto markup = command.find("html");
  if (command.value("type", "") == "html" && id != command.end() && id->is_string() &&
      markup != command.end() && markup->is_string()) {
    // Held here for the call, whether or not the call sinks it.
    const GVariantPtr arguments(g_variant_ref_sink(htmlCommandArguments(
        id->get_ref<const std::string&>(), markup->get_ref<const std::string&>())));
    webkit_web_view_call_async_javascript_function(view_, HTML_COMMAND, -1, arguments.get(),
                                                   nullptr, nullptr, nullptr, onHtmlCommandCalled,
                                                   nullptr);
  } else {
    const std::string script = commandScript(command);
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, onCommandEvaluated, nullptr);
  }
  if (startupReport_) startupReport_->commandSent(view_, command);
}

void PageBridge::afterPaint(std::function<void()> then) {
  using Task = std::function<void()>;
  afterNextPaint(
      view_,
      [](gpointer data) {
        const std::unique_ptr<Task> task(static_cast<Task*>(data));
        try {
          (*task)();
        } catch (const std::exception& error) {
          core::logError(std::string("Work after a paint failed: ") + error.what());
        }
      },
      std::make_unique<Task>(std::move(then)).release());
}

std::optional<int> PageBridge::height() const {
  const int pixels = gtk_widget_get_allocated_height(GTK_WIDGET(view_));
  const double zoom = webkit_web_view_get_zoom_level(view_);
  // Not laid out yet.
  if (pixels <= 1 || zoom <= 0) return std::nullopt;
  return static_cast<int>(pixels / zoom);
}

void PageBridge::onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                 gpointer self) {
  auto* bridge = static_cast<PageBridge*>(self);
  if (bridge->startupReport_) bridge->startupReport_->messageReceived();
  if (!bridge->handler_) return;
  try {
    bridge->handler_(messageText(result));
  } catch (const std::exception& error) {
    core::logError(std::string("A page message failed: ") + error.what());
  } catch (...) {
    core::logError("A page message failed");
  }
}

}  // namespace vetrolog::shell
