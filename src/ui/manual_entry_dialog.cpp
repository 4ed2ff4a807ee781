#include "ui/manual_entry_dialog.h"

#include "core/log.h"
#include "core/text.h"
#include "core/time.h"
#include "ui/day_page_model.h"
#include "ui/html.h"
#include "ui/manual_entry.h"
#include "ui/view.h"

namespace vetrolog::ui {
namespace {

constexpr const char* kDialog = "manual-dialog";
constexpr const char* kForm = "manual-form";

std::string field(const SubmitEvent& submit, const std::string& name) {
  const auto found = submit.fields.find(name);
  return found == submit.fields.end() ? std::string() : found->second;
}

std::optional<std::string> optionalField(const SubmitEvent& submit, const std::string& name) {
  std::string value = field(submit, name);
  if (value.empty()) return std::nullopt;
  return value;
}

// An empty time field shows its "--:--" dimmed, so that it reads as empty.
void markEmptyTime(View& view, const std::string& id, bool empty) {
  view.apply(command::booleanAttr(id, "data-empty", empty));
}

}  // namespace

void ManualEntryDialog::open(const std::optional<ManualEntryValues>& entry,
                             const std::string& day) {
  View& view = context_.view;
  const DayClock clock = dayClockOf(context_.settings);
  const core::Instant now = core::Instant::now(clock.zone);
  const std::string today = core::formatDay(core::activityToday(clock.zone, clock.dayStart));

  editing_ = entry ? std::optional(entry->id) : std::nullopt;
  armed_ = false;
  showError("");
  setButtonsEnabled(true);
  view.apply(command::html("manual-delete", "Delete"));
  view.apply(command::booleanAttr("manual-delete", "hidden", !entry));
  view.apply(command::html("manual-title", entry ? "Edit the entry" : "Add an entry"));

  const bool note = entry && entry->kind == "note";
  view.apply(command::removeAttr(note ? "kind-call" : "kind-note", "checked"));
  view.apply(command::attr(note ? "kind-note" : "kind-call", "checked", ""));

  view.apply(command::value("title", entry ? entry->title : ""));
  view.apply(command::value("text", entry ? entry->text : ""));
  view.apply(command::value("date", entry ? entry->date : day));
  view.apply(command::attr("date", "min", std::string(core::EARLIEST_DAY)));
  view.apply(command::attr("date", "max", today));
  const std::string start = entry ? entry->start : day == today ? now.format("HH:mm") : "09:00";
  view.apply(command::value("start", start));
  view.apply(command::value("end", entry ? entry->end : ""));
  markEmptyTime(view, "end", !entry || entry->end.empty());

  showHint(note);
  view.apply(command::dialog(kDialog, true));
  open_ = true;
  view.apply(command::focus("title"));
}

bool ManualEntryDialog::handle(const PageEvent& event) {
  if (const auto* closed = std::get_if<DialogCloseEvent>(&event)) {
    if (closed->id != kDialog) return false;
    open_ = false;
    return true;
  }
  if (!open_) return false;
  if (const auto* action = std::get_if<ActionEvent>(&event)) {
    if (action->action == "manual-cancel") {
      close();
      return true;
    }
    if (action->action == "manual-delete") {
      clickDelete();
      return true;
    }
    return false;
  }
  if (const auto* submit = std::get_if<SubmitEvent>(&event)) {
    if (submit->form != kForm) return false;
    save(*submit);
    return true;
  }
  if (const auto* input = std::get_if<InputEvent>(&event)) {
    if (input->form == kForm && input->id == "end") {
      markEmptyTime(context_.view, "end", input->value.empty());
      return true;
    }
    if (input->form != kForm || input->name != "kind") return false;
    if (input->checked.value_or(true)) showHint(input->value == "note");
    return true;
  }
  return false;
}

void ManualEntryDialog::save(const SubmitEvent& submit) {
  const std::string kind = field(submit, "kind");
  const ManualEntryInput input{
      .kind = kind.empty() ? "call" : kind,
      .title = field(submit, "title"),
      .text = optionalField(submit, "text"),
      .date = field(submit, "date"),
      .start = field(submit, "start"),
      .end = optionalField(submit, "end"),
  };
  if (editing_) {
    const std::int64_t id = *editing_;
    act([this, id, input] { updateManualEntry(context_, id, input); });
  } else {
    act([this, input] { insertManualEntry(context_, input); });
  }
}

void ManualEntryDialog::clickDelete() {
  if (!editing_) return;
  if (!armed_) {
    armed_ = true;
    context_.view.apply(command::html("manual-delete", "Click again to delete"));
    return;
  }
  const std::int64_t id = *editing_;
  act([this, id] { deleteManualEntry(context_, id); });
}

void ManualEntryDialog::close() {
  context_.view.apply(command::dialog(kDialog, false));
  open_ = false;
}

void ManualEntryDialog::act(const std::function<void()>& operation) {
  setButtonsEnabled(false);
  showError("");
  bool done = false;
  try {
    operation();
    done = true;
  } catch (const ManualEntryError& error) {
    showError(error.what());
  } catch (...) {
    const std::string message = core::errorMessage(std::current_exception());
    core::logError("Saving a manual entry failed: " + message);
    showError(message);
  }
  setButtonsEnabled(true);
  if (!done) return;
  close();
  if (context_.refresh) context_.refresh({});
}

void ManualEntryDialog::showError(const std::string& text) {
  View& view = context_.view;
  view.apply(command::html("manual-error", escapeHtml(text)));
  view.apply(command::booleanAttr("manual-error", "hidden", text.empty()));
}

void ManualEntryDialog::setButtonsEnabled(bool enabled) {
  for (const char* id : {"manual-save", "manual-delete"}) {
    context_.view.apply(command::booleanAttr(id, "disabled", !enabled));
  }
}

void ManualEntryDialog::showHint(bool note) {
  context_.view.apply(command::booleanAttr("manual-ticket-hint", "hidden", !note));
}

}  // namespace vetrolog::ui
