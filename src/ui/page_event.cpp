#include "ui/page_event.h"

#include <fmt/format.h>

#include <stdexcept>

namespace vetrolog::ui {
namespace {

using core::Json;

// A text field; missing ones read as empty unless required.
std::string text(const Json& message, const char* field, bool required = false) {
  const auto found = message.find(field);
  if (found == message.end() || found->is_null()) {
    if (required) throw std::runtime_error(fmt::format("the field \"{}\" is missing", field));
    return {};
  }
  if (!found->is_string()) {
    throw std::runtime_error(fmt::format("the field \"{}\" is not text", field));
  }
  std::string value = found->get<std::string>();
  if (required && value.empty()) {
    throw std::runtime_error(fmt::format("the field \"{}\" is empty", field));
  }
  return value;
}

bool flag(const Json& message, const char* field) {
  const auto found = message.find(field);
  if (found == message.end() || found->is_null()) return false;
  if (!found->is_boolean()) {
    throw std::runtime_error(fmt::format("the field \"{}\" is not a flag", field));
  }
  return found->get<bool>();
}

std::map<std::string, std::string> textMap(const Json& message, const char* field) {
  std::map<std::string, std::string> values;
  const auto found = message.find(field);
  if (found == message.end() || found->is_null()) return values;
  if (!found->is_object()) {
    throw std::runtime_error(fmt::format("the field \"{}\" is not an object", field));
  }
  for (const auto& [key, value] : found->items()) {
    if (!value.is_string()) {
      throw std::runtime_error(fmt::format("the value \"{}\" of \"{}\" is not text", key, field));
    }
    values.emplace(key, value.get<std::string>());
  }
  return values;
}

}  // namespace

std::optional<PageEvent> readPageEvent(const Json& message) {
  if (!message.is_object()) throw std::runtime_error("the message is not an object");
  const std::string type = text(message, "type", true);
  if (type == "action") {
    return ActionEvent{text(message, "action", true), textMap(message, "data"),
                       text(message, "id")};
  }
  if (type == "input") {
    std::optional<bool> checked;
    if (message.contains("checked") && !message["checked"].is_null()) {
      checked = flag(message, "checked");
    }
    return InputEvent{text(message, "id"),
                      text(message, "name"),
                      text(message, "value"),
                      text(message, "form"),
                      textMap(message, "data"),
                      checked,
                      text(message, "event") == "change"};
  }
  if (type == "submit") {
    return SubmitEvent{text(message, "form", true), textMap(message, "fields"),
                       text(message, "submitter")};
  }
  if (type == "key") {
    return KeyEvent{text(message, "key", true), text(message, "target"), flag(message, "ctrl"),
                    flag(message, "alt"),       flag(message, "shift"),  flag(message, "meta")};
  }
  if (type == "dialogclose") return DialogCloseEvent{text(message, "id", true)};
  if (type == "clipboard") return ClipboardEvent{flag(message, "ok"), text(message, "message")};
  return std::nullopt;
}

}  // namespace vetrolog::ui
