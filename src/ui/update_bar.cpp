#include "ui/update_bar.h"

#include "core/text.h"

namespace vetrolog::ui {
namespace {

constexpr const char* kBar = "update-bar";
constexpr const char* kAction = "update-bar";

using update::UpdateStatus;

SafeHtml statusMarkup(const update::UpdateState& state, const update::StatusView& view) {
  if (state.status == UpdateStatus::available) return {};
  return html(" <span class=\"update-status{}\">{}</span>", view.ok == false ? " failed" : "",
              view.text);
}

SafeHtml notesMarkup(const update::Update& update) {
  const std::string notes = core::trim(update.body.value_or(""));
  if (notes.empty()) return {};
  return html(
      "<details class=\"update-whats-new\"><summary>What's new</summary>"
      "<div class=\"update-notes\">{}</div></details>",
      notes);
}

SafeHtml actionsMarkup(const update::UpdateState& state, const update::StatusView& view) {
  if (!view.canInstall) return {};
  return html(
      "<div class=\"update-actions\">"
      "<button type=\"button\" data-action=\"{}\" data-value=\"later\">Later</button>"
      "<button type=\"button\" class=\"primary\" data-action=\"{}\" data-value=\"install\">{}"
      "</button></div>",
      kAction, kAction, state.status == UpdateStatus::failed ? "Try again" : "Update and restart");
}

}  // namespace

SafeHtml updateBarMarkup(const update::UpdateState& state) {
  if (!state.update) return {};
  const update::StatusView view = update::statusView(state);
  return html(
      "<div class=\"update-text\"><strong>Vetrolog {} is available</strong> "
      "<span class=\"muted\">(you have {})</span>{}{}</div>{}",
      state.update->version, state.update->currentVersion, statusMarkup(state, view),
      notesMarkup(*state.update), actionsMarkup(state, view));
}

UpdateBar::UpdateBar(View& view, update::UpdateManager& manager) : view_(view), manager_(manager) {
  detach_ = manager_.onChange([this](const update::UpdateState& state) { render(state); });
  render(manager_.state());
}

UpdateBar::~UpdateBar() {
  if (detach_) detach_();
}

void UpdateBar::render(const update::UpdateState& state) {
  const bool shown = state.update && state.update->version != putOff_;
  if (shown) view_.apply(command::html(kBar, updateBarMarkup(state).str()));
  view_.apply(command::booleanAttr(kBar, "hidden", !shown));
}

bool UpdateBar::handle(const PageEvent& event) {
  const auto* action = std::get_if<ActionEvent>(&event);
  if (!action || action->action != kAction) return false;
  const auto value = action->data.find("value");
  if (value == action->data.end()) return true;
  if (value->second == "install") {
    manager_.install();
  } else if (value->second == "later" && manager_.state().update) {
    putOff_ = manager_.state().update->version;
    render(manager_.state());
  }
  return true;
}

}  // namespace vetrolog::ui
