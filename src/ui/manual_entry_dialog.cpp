/*
 * Runs the dialog that adds, edits and deletes manual entries: it fills the fields, answers page
 * events and hands each write to a background thread. Submitted values are validated before the
 * thread starts, which then gets a finished row and opens its own connection. Each write carries
 * the number of the opening it came from, so its completion can tell whether the fields on screen
 * are still its own. A write that succeeds closes that opening and asks for a refresh; one that
 * fails brings its message back to the user.
 */
#include "ui/manual_entry_dialog.h"

#include "core/log.h"
#include "core/text.h"
#include "core/time.h"
#include "ui/day_page_model.h"
#include "ui/html.h"
#include "ui/manual_entry.h"
#include "ui/notices.h"
#include "ui/view.h"

namespace vetrolog::ui {
namespace {

constexpr const char* kDialog = "manual-dialog";
constexpr const char* kForm = "manual-form";

// A field absent from the submit reads as empty, the same as one left blank.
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

// Completions hold only a weak reference to self_, so resetting it is enough to mark the dialog as
// gone.
ManualEntryDialog::ManualEntryDialog(AppContext& context)
    : context_(context), self_(std::make_shared<ManualEntryDialog*>(this)) {}

ManualEntryDialog::~ManualEntryDialog() {
  // A write still waiting finishes first; its completion finds no dialog.
  self_.reset();
  write_.reset();
}

void ManualEntryDialog::open(const std::optional<ManualEntryValues>& entry,
                             const std::string& day) {
  View& view = context_.view;
  const DayClock clock = dayClockOf(context_.settings);
  const core::Instant now = core::Instant::now(clock.zone);
  const std::string today = core::formatDay(core::activityToday(clock.zone, clock.dayStart));

  // The id kept here later decides between update and insert, and whether there is anything to
  // delete.
  editing_ = entry ? std::optional(entry->id) : std::nullopt;
  // A delete armed in an earlier opening must not carry over, or the first click here would
  // already delete.
  armed_ = false;
  // A write still running now belongs to an earlier opening, so its completion leaves the new
  // fields alone.
  ++opening_;
  showError("");
  // One write at a time: the buttons wait for one still going on.
  setButtonsEnabled(!writing());
  // Puts back the label that a first click on the button may have changed.
  view.apply(command::html("manual-delete", "Delete"));
  view.apply(command::booleanAttr("manual-delete", "hidden", !entry));
  view.apply(command::html("manual-title", entry ? "Edit the entry" : "Add an entry"));

  const bool note = entry && entry->kind == "note";
  // Anything but a note, a new entry included, selects the call; the other button loses its mark
  // first.
  view.apply(command::removeAttr(note ? "kind-call" : "kind-note", "checked"));
  view.apply(command::attr(note ? "kind-note" : "kind-call", "checked", ""));

  view.apply(command::value("title", entry ? entry->title : ""));
  view.apply(command::value("text", entry ? entry->text : ""));
  view.apply(command::value("date", entry ? entry->date : day));
  view.apply(command::attr("date", "min", std::string(core::EARLIEST_DAY)));
  view.apply(command::attr("date", "max", today));
  // A new entry for today starts at the current time, one for another day at 09:00.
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
  // Taken before the open_ test, so that a close event arriving after close() still counts as this
  // dialog's.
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
    // Only the button that became checked decides about the hint; an event that does not say
    // counts as checked.
    if (input->checked.value_or(true)) showHint(input->value == "note");
    return true;
  }
  return false;
}

void ManualEntryDialog::save(const SubmitEvent& submit) {
  const std::string kind = field(submit, "kind");
  // A submit without a kind counts as a call, as the form shows it by default.
  const ManualEntryInput input{
      .kind = kind.empty() ? "call" : kind,
      .title = field(submit, "title"),
      .text = optionalField(submit, "text"),
      .date = field(submit, "date"),
      .start = field(submit, "start"),
      .end = optionalField(submit, "end"),
  };
  // The disabled buttons are not the only guard: a submit that arrives during a write is dropped
  // here.
  if (writing()) return;
  ManualEntryRow row;
  try {
    row = validateManualEntry(context_, input);
  } catch (const ManualEntryError& error) {
    showError(error.what());
    return;
  } catch (...) {
    const std::string message = core::errorMessage(std::current_exception());
    core::logError("Checking a manual entry failed: " + message);
    showError(message);
    return;
  }
  // The id and the row are captured by value, because the dialog may be opened for another entry
  // or be gone before the write runs.
  if (editing_) {
    act([id = *editing_, row](store::Database& db) { updateManualEntryRow(db, id, row); });
  } else {
    act([row](store::Database& db) { insertManualEntryRow(db, row); });
  }
}

void ManualEntryDialog::clickDelete() {
  if (!editing_) return;
  // The first click only arms the button and changes its label; the second one deletes. It stays
  // armed until the next opening.
  if (!armed_) {
    armed_ = true;
    context_.view.apply(command::html("manual-delete", "Click again to delete"));
    return;
  }
  if (writing()) return;
  act([id = *editing_](store::Database& db) { deleteManualEntryRow(db, id); });
}

void ManualEntryDialog::close() {
  context_.view.apply(command::dialog(kDialog, false));
  open_ = false;
}

void ManualEntryDialog::act(std::function<void(store::Database&)> write) {
  setButtonsEnabled(false);
  showError("");
  // Another connection may hold the write lock for seconds (a long collection
  // commits in one transaction): the write waits on a thread of its own, with
  // its own connection.
  const std::weak_ptr<ManualEntryDialog*> self = self_;
  // The file name is copied before the thread starts, so the work does not touch the context. The
  // opening number is copied too, since opening_ may move on before the completion runs.
  write_ = core::runInBackground(
      context_.loop,
      [file = context_.db.file(), write = std::move(write)](std::stop_token) {
        store::Database db = store::Database::open(file);
        write(db);
      },
      [self, opening = opening_](std::exception_ptr error) {
        // The lock fails once the destructor has reset self_, and the result is then dropped.
        if (const auto alive = self.lock()) (*alive)->written(opening, error);
      });
}

void ManualEntryDialog::written(std::uint64_t opening, std::exception_ptr error) {
  // The finished task is released before the buttons come back, so that the next click can start a
  // new write.
  write_.reset();
  // Not opened again since: the fields still hold what the user typed.
  const bool same = opening == opening_;
  if (error) {
    const std::string message = core::errorMessage(error);
    core::logError("Saving a manual entry failed: " + message);
    if (same) {
      // Closed meanwhile: shown again, so that the typed values are not lost.
      if (!open_) {
        context_.view.apply(command::dialog(kDialog, true));
        open_ = true;
      }
      showError(message);
    } else {
      // The dialog has been opened again since, and its error line belongs to the new fields, so
      // the failure goes to a toast.
      showToast(context_.view, "Could not save the entry: " + message);
    }
    setButtonsEnabled(true);
    return;
  }
  // Done for a later opening too, which found this write still going on and disabled its buttons.
  setButtonsEnabled(true);
  // Closes only the opening that the write came from; one made since keeps what is being typed.
  // The refresh follows in both cases, as the row has changed.
  if (same && open_) close();
  if (context_.refresh) context_.refresh({});
}

void ManualEntryDialog::showError(const std::string& text) {
  View& view = context_.view;
  // The command takes markup, so the message, which can be any error text, is escaped first. Empty
  // text clears the line and hides it.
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
