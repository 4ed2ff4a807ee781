#include "ui/view.h"

namespace vetrolog::ui::command {

using core::Json;

Json html(const std::string& id, const std::string& markup) {
  return {{"type", "html"}, {"id", id}, {"html", markup}};
}
Json dialog(const std::string& id, bool open) {
  return {{"type", "dialog"}, {"id", id}, {"open", open}};
}
Json toast(const std::string& message, bool info) {
  return {{"type", "toast"}, {"message", message}, {"info", info}};
}
Json append(const std::string& id, const std::string& text, const std::string& level) {
  return {{"type", "append"}, {"id", id}, {"text", text}, {"level", level}};
}
Json attr(const std::string& id, const std::string& name, const std::string& value) {
  return {{"type", "attr"}, {"id", id}, {"name", name}, {"value", value}};
}
Json removeAttr(const std::string& id, const std::string& name) {
  return {{"type", "attr"}, {"id", id}, {"name", name}, {"value", nullptr}};
}
Json booleanAttr(const std::string& id, const std::string& name, bool on) {
  return on ? attr(id, name, "") : removeAttr(id, name);
}
Json value(const std::string& id, const std::string& value) {
  return {{"type", "value"}, {"id", id}, {"value", value}};
}
Json setClass(const std::string& id, const std::string& name, bool on) {
  return {{"type", "class"}, {"id", id}, {"name", name}, {"on", on}};
}
Json focus(const std::string& id) {
  return {{"type", "focus"}, {"id", id}};
}
Json scrollIntoView(const std::string& id) {
  return {{"type", "scroll"}, {"id", id}, {"to", "center"}};
}
Json scrollToEnd(const std::string& id) {
  return {{"type", "scroll"}, {"id", id}, {"to", "end"}};
}
Json scrollToTop(const std::string& root) {
  return {{"type", "scroll"}, {"id", root}, {"to", "top"}};
}
Json navigate(const std::string& hash) {
  return {{"type", "navigate"}, {"hash", hash}};
}
Json clipboard(const std::string& text) {
  return {{"type", "clipboard"}, {"text", text}};
}
Json storage(const std::string& key, const std::string& value) {
  return {{"type", "storage"}, {"key", key}, {"value", value}};
}
Json removeStorage(const std::string& key) {
  return {{"type", "storage"}, {"key", key}, {"value", nullptr}};
}

}  // namespace vetrolog::ui::command
