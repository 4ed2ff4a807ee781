#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/json.h"

namespace vetrolog::ui {

// The page as the core sees it: it receives commands and reports events, both
// JSON objects with a "type" field. The shell implements it over the web view;
// tests record the commands.
//
// Commands, C++ -> page (built by the functions below):
//   {"type":"html", "id", "html"}              replace the children of #id
//   {"type":"dialog", "id", "open": bool}      showModal() / close() a <dialog>
//   {"type":"toast", "message", "info": bool}  the notice line
//   {"type":"append", "id", "text", "level"}   add a line to an output element
//   {"type":"attr", "id", "name", "value"}     set (null value: remove) an attribute
//   {"type":"value", "id", "value"}            set a form field's value
//   {"type":"class", "id", "name", "on": bool} add or remove a class
//   {"type":"focus", "id"}                     focus an element
//   {"type":"scroll", "id", "to"}              "center": bring #id into the middle
//        of the view; "end": scroll #id's own content to its end; "top": the
//        window to its top (#id, the page's root, must be there), in the same
//        step as the next html for the root goes in
//   {"type":"navigate", "hash"}                set location.hash
//   {"type":"clipboard", "text"}               write text to the clipboard
//   {"type":"storage", "key", "value"}         localStorage (null value: remove)
//
// Events, page -> C++:
//   {"type":"ready", "hash", "storage": {key: value}}
//   {"type":"hashchange", "hash"}
//   {"type":"action", "action", "data": {...data-* values}, "id"}
//        a click on an element with data-action
//   {"type":"input", "id", "name", "value", "form", "event", "checked", "data"}
//        a form field changed: "event" is "change" for every field, or "input"
//        for each keystroke in a text field or text area; "checked" (check
//        boxes and radios only) is the box's state; "data" its data-* values
//   {"type":"submit", "form", "fields": {name: value}, "submitter"}
//        the fields as the form submits them (text values; unchecked boxes
//        and radios left out); the page does not navigate
//   {"type":"key", "key", "target", "ctrl", "alt", "shift", "meta"}
//        a key press outside form fields and while no dialog is open (arrow
//        keys, Escape, Home, End, PageUp, PageDown); "target" is the focused id
//   {"type":"dialogclose", "id"}    a dialog was closed (Escape or close())
//   {"type":"link", "href"}         a click on an http(s) link, page navigation cancelled
//   {"type":"clipboard", "ok": bool, "message"}   how a clipboard command ended
//        ("Copy refused" when the page could not copy)
//   {"type":"error", "message"}     a command failed in the page, for instance
//        "#{id} is missing from the page" when it names an element that is not there
//
// Notes on commands: "attr" with the name "checked" also sets the box's live
// state; the two kinds of the manual dialog are the radios kind-call and
// kind-note. Clicks on an element marked aria-disabled="true" do nothing.
class View {
 public:
  virtual ~View() = default;
  virtual void apply(const core::Json& command) = 0;
  // Runs `then` on the main loop once the page has painted what the commands
  // so far put into it; a view that paints nothing runs it at once. Work the
  // first frame can do without waits here, so that it holds up neither the
  // page nor the shell before that frame is on the screen.
  virtual void afterPaint(std::function<void()> then) { then(); }
  // The height of the page's window in CSS pixels; none when not known.
  virtual std::optional<int> height() const { return std::nullopt; }
};

namespace command {

core::Json html(const std::string& id, const std::string& markup);
core::Json dialog(const std::string& id, bool open);
core::Json toast(const std::string& message, bool info = false);
core::Json append(const std::string& id, const std::string& text, const std::string& level);
core::Json attr(const std::string& id, const std::string& name, const std::string& value);
core::Json removeAttr(const std::string& id, const std::string& name);
// An attribute that counts by being there ("hidden", "disabled", "checked"):
// set empty when on, removed when off.
core::Json booleanAttr(const std::string& id, const std::string& name, bool on);
core::Json value(const std::string& id, const std::string& value);
core::Json setClass(const std::string& id, const std::string& name, bool on);
core::Json focus(const std::string& id);
// Brings the element into the middle of the view.
core::Json scrollIntoView(const std::string& id);
// Scrolls the element's own content (an output box) to its end.
core::Json scrollToEnd(const std::string& id);
// A page that takes the place of another starts at its top.
core::Json scrollToTop(const std::string& root);
core::Json navigate(const std::string& hash);
core::Json clipboard(const std::string& text);
core::Json storage(const std::string& key, const std::string& value);
core::Json removeStorage(const std::string& key);

}  // namespace command
}  // namespace vetrolog::ui
