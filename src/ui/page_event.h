#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>

#include "core/json.h"

namespace vetrolog::ui {

// What the user did on the page, as the page runtime reports it. The page is
// not trusted: every field is checked when the message is read.

// A click on an element carrying data-action.
struct ActionEvent {
  std::string action{};
  std::map<std::string, std::string> data{};  // its data-* values
  std::string id{};                           // the element's id, empty when none
};

// A form field changed: typed into ("input") or committed ("change").
struct InputEvent {
  std::string id{};
  std::string name{};
  std::string value{};
  std::string form{};
  std::map<std::string, std::string> data{};  // the field's data-* values
  std::optional<bool> checked{};              // checkboxes and radio buttons only
  bool committed = false;                     // a "change", not a keystroke
};

struct SubmitEvent {
  std::string form{};
  std::map<std::string, std::string> fields{};
  std::string submitter{};
};

// A key press outside text fields.
struct KeyEvent {
  std::string key{};
  std::string target{};
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool meta = false;
};

// A dialog closed (Escape or close()).
struct DialogCloseEvent {
  std::string id{};
};

// How the page's own copy to the clipboard ended, when the core asked it to
// copy because the desktop clipboard could not be used.
struct ClipboardEvent {
  bool ok = false;
  std::string message{};  // "Copy refused" when the page could not copy
};

using PageEvent =
    std::variant<ActionEvent, InputEvent, SubmitEvent, KeyEvent, DialogCloseEvent, ClipboardEvent>;

// Reads a user event message ("action", "input", "submit", "key",
// "dialogclose", "clipboard"). None for other message types; throws std::runtime_error
// naming the fault when a field is missing or of the wrong kind.
std::optional<PageEvent> readPageEvent(const core::Json& message);

// Receives the page events of whatever it shows: a page controller, a dialog.
class PageEventHandler {
 public:
  virtual ~PageEventHandler() = default;
  // Returns whether the event was meant for this handler.
  virtual bool handle(const PageEvent& event) = 0;
};

}  // namespace vetrolog::ui
