#include "ui/collect_dialog.h"

#include <fmt/format.h>

#include <utility>

#include "core/text.h"
#include "core/time.h"
#include "ui/html.h"
#include "ui/locked_secrets.h"
#include "ui/notices.h"
#include "ui/output_markup.h"
#include "ui/view.h"

namespace vetrolog::ui {
namespace {

constexpr const char* kDialog = "collect-dialog";
constexpr const char* kForm = "collect-form";
constexpr const char* kOutput = "collect-output";
constexpr const char* kRun = "collect-run";
constexpr const char* kCancel = "collect-cancel";
constexpr const char* kStop = "collect-stop";
constexpr const char* kRange = "collect-range";
constexpr const char* kJobName = "collection";

using Entry = core::CollectLog::Entry;
using Level = core::CollectLog::Level;

std::vector<Entry> plainLines(const std::vector<std::string>& texts) {
  std::vector<Entry> lines;
  for (const std::string& text : texts) lines.push_back({Level::line, text});
  return lines;
}

}  // namespace

CollectDialog::CollectDialog(AppContext& context, collect::CollectorFactory makeCollectors)
    : context_(context),
      makeCollectors_(std::move(makeCollectors)),
      self_(std::make_shared<CollectDialog*>(this)) {}

CollectDialog::~CollectDialog() {
  self_.reset();
  task_.reset();
}

void CollectDialog::open(const std::string& /*shownDay*/) {
  if (phase_ == Phase::running) {
    showRunning();
  } else if (phase_ == Phase::finished && unseen_) {
    unseen_ = false;
    showFinished();
  } else {
    const store::Settings& settings = context_.settings;
    const std::string today = core::formatDay(core::activityToday(
        core::settingZone(settings.get("timezone")), settings.get("day_start")));
    phase_ = Phase::idle;
    for (const char* field : {"from", "to"}) {
      context_.view.apply(command::value(field, today));
      context_.view.apply(command::attr(field, "min", std::string(core::EARLIEST_DAY)));
      context_.view.apply(command::attr(field, "max", today));
    }
    context_.view.apply(command::attr(kOutput, "hidden", ""));
    context_.view.apply(command::setClass(kOutput, "failed", false));
    setRunButton("Collect", true);
    setCancelButton("Cancel", true);
    setStopButton(false, "Stop", false);
  }
  context_.view.apply(command::dialog(kDialog, true));
  open_ = true;
}

void CollectDialog::close() {
  if (!open_) return;
  open_ = false;
  context_.view.apply(command::dialog(kDialog, false));
  if (phase_ == Phase::finished) {
    // The finished run is seen; the next opening starts a fresh form.
    phase_ = Phase::idle;
    if (context_.refresh) context_.refresh({});
  }
}

bool CollectDialog::handle(const PageEvent& event) {
  if (const auto* closed = std::get_if<DialogCloseEvent>(&event)) {
    if (closed->id != kDialog) return false;
    close();
    return true;
  }
  if (const auto* action = std::get_if<ActionEvent>(&event)) {
    if (action->action == kStop) {
      stop();
      return true;
    }
    if (action->action != kCancel) return false;
    close();
    return true;
  }
  if (const auto* input = std::get_if<InputEvent>(&event)) {
    if (input->id != kRange) return false;
    setRange(input->checked.value_or(false));
    return true;
  }
  if (const auto* submitted = std::get_if<SubmitEvent>(&event)) {
    if (submitted->form != kForm) return false;
    submit(*submitted);
    return true;
  }
  return false;
}

void CollectDialog::stop() {
  if (phase_ != Phase::running || !task_ || stopping_) return;
  stopping_ = true;
  // The run ends its request or wait at once and writes "Collection stopped.";
  // what it stored stays.
  task_->requestStop();
  setStopButton(true, "Stopping\u2026", false);
}

void CollectDialog::setRange(bool on) {
  context_.view.apply(command::booleanAttr("collect-to-field", "hidden", !on));
  context_.view.apply(command::html("collect-from-label", html("{}", on ? "From" : "Day").str()));
}

void CollectDialog::submit(const SubmitEvent& event) {
  // Both buttons are disabled while a run is in flight and the run button
  // after it; a stray submit must not start a second run.
  if (phase_ != Phase::idle) return;

  const auto field = [&event](const char* name) {
    const auto found = event.fields.find(name);
    return found == event.fields.end() ? std::string() : found->second;
  };
  // The form leaves an unticked box out.
  const bool range = event.fields.contains("range");
  const std::string first = field("from");
  std::optional<std::string> last;
  if (range) last = field("to");

  context_.view.apply(command::removeAttr(kOutput, "hidden"));
  const store::Settings& settings = context_.settings;
  std::vector<std::string> problems;
  try {
    problems = collect::validateCollectDays(first, last, settings.get("timezone"),
                                            settings.get("day_start"));
  } catch (const std::exception& error) {
    problems = {core::errorMessage(error)};
  }
  if (!problems.empty()) {
    showOutput(plainLines(problems), true);
    return;
  }
  if (last && last->empty()) last.reset();

  try {
    lease_ = context_.jobs.acquire(kJobName);
  } catch (const std::exception& refused) {
    showOutput(plainLines({core::errorMessage(refused)}), true);
    setRunButton("Collect", true);
    setCancelButton("Cancel", true);
    return;
  }
  heading_ = last && *last != first ? fmt::format("Collecting {} to {}…", first, *last)
                                    : fmt::format("Collecting {}…", first);
  start(collect::collectRequestFor(first, last));
}

void CollectDialog::start(const collect::CollectRequest& request) {
  phase_ = Phase::running;
  stopping_ = false;
  lines_.clear();
  ok_ = false;
  showRunning();

  collect::CollectionJob job{context_.db.file(), context_.settings, request, makeCollectors_};
  // The user asked for this run: the desktop may ask them to unlock.
  job.secrets = context_.secrets;
  job.lockedSecrets = context_.lockedSecrets;
  job.unlockFirst = true;
  const std::weak_ptr<CollectDialog*> self = self_;
  try {
    task_ = collect::startCollection(
        context_.loop, std::move(job),
        [self](const Entry& line) {
          if (const auto alive = self.lock()) (*alive)->onLine(line);
        },
        [self](collect::CollectionOutcome outcome) {
          if (const auto alive = self.lock()) (*alive)->finish(std::move(outcome));
        });
  } catch (...) {
    finish(collect::CollectionOutcome{false, std::current_exception(), {}});
  }
}

void CollectDialog::onLine(const Entry& line) {
  if (phase_ != Phase::running) return;
  lines_.push_back(line);
  context_.view.apply(
      command::append(kOutput, line.text, std::string(core::levelName(line.level))));
}

void CollectDialog::finish(collect::CollectionOutcome outcome) {
  lease_.release();
  task_.reset();
  if (outcome.rereadSettings) {
    takeRereadSecrets(context_, *outcome.rereadSettings, outcome.stillLocked);
  }
  if (outcome.error) {
    // The run could not go on: the form is ready for another try.
    phase_ = Phase::idle;
    const std::string message = core::errorMessage(outcome.error);
    showOutput(plainLines({message}), true);
    setRunButton("Collect", true);
    setCancelButton("Cancel", true);
    setStopButton(false, "Stop", false);
    if (!open_) showToast(context_.view, fmt::format("The collection failed: {}", message));
    return;
  }
  phase_ = Phase::finished;
  lines_ = std::move(outcome.lines);
  // Stopping is the user's choice, not a failure of the run.
  ok_ = outcome.ok || stopping_;
  showFinished();
  if (!open_) {
    unseen_ = true;
    showToast(context_.view,
              ok_ ? "The collection is done: open Collect… to read what it found."
                  : "The collection finished with failures: open Collect… to read them.",
              ok_);
  }
}

void CollectDialog::showRunning() {
  std::vector<Entry> lines{{Level::line, heading_}};
  lines.insert(lines.end(), lines_.begin(), lines_.end());
  showOutput(lines, false);
  setRunButton("Collecting…", false);
  setCancelButton("Cancel", false);
  setStopButton(true, stopping_ ? "Stopping\u2026" : "Stop", !stopping_);
}

void CollectDialog::showFinished() {
  if (lines_.empty()) {
    showOutput(plainLines({"Done."}), !ok_);
  } else {
    showOutput(lines_, !ok_);
  }
  setRunButton("Done", false);
  setCancelButton("Close and reload", true);
  setStopButton(false, "Stop", false);
}

void CollectDialog::showOutput(const std::vector<Entry>& lines, bool failed) {
  context_.view.apply(command::removeAttr(kOutput, "hidden"));
  context_.view.apply(command::html(kOutput, outputMarkup(lines).str()));
  context_.view.apply(command::setClass(kOutput, "failed", failed));
}

void CollectDialog::setRunButton(const std::string& text, bool enabled) {
  context_.view.apply(command::html(kRun, html("{}", text).str()));
  context_.view.apply(command::booleanAttr(kRun, "disabled", !enabled));
}

void CollectDialog::setStopButton(bool shown, const std::string& text, bool enabled) {
  context_.view.apply(command::html(kStop, html("{}", text).str()));
  context_.view.apply(command::booleanAttr(kStop, "disabled", !enabled));
  context_.view.apply(command::booleanAttr(kStop, "hidden", !shown));
}

void CollectDialog::setCancelButton(const std::string& text, bool enabled) {
  context_.view.apply(command::html(kCancel, html("{}", text).str()));
  context_.view.apply(command::booleanAttr(kCancel, "disabled", !enabled));
}

}  // namespace vetrolog::ui
