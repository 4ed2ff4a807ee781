#include <fmt/format.h>

#include "collect/backfill.h"
#include "collect/collection_job.h"
#include "core/text.h"
#include "ui/locked_secrets.h"
#include "ui/notices.h"
#include "ui/output_markup.h"
#include "ui/settings/settings_page.h"
#include "ui/view.h"

namespace vetrolog::ui::settings {
namespace {

constexpr const char* kOutput = "backfill-output";
constexpr const char* kStart = "backfill-start";
constexpr const char* kStop = "backfill-stop";
constexpr const char* kJobName = "backfill";

std::string fieldOf(const SubmitEvent& submit, const std::string& name) {
  const auto found = submit.fields.find(name);
  return found == submit.fields.end() ? std::string() : found->second;
}

}  // namespace

void SettingsPage::startBackfill(const SubmitEvent& submit) {
  if (backfill_.running) return;
  std::vector<std::string> sources;
  for (const std::string_view source : sourceNames()) {
    if (submit.fields.contains(fmt::format("source-{}", source))) sources.emplace_back(source);
  }
  if (sources.empty()) {
    showToast(context_.view, "Pick at least one source.");
    return;
  }

  backfillStop_ = std::stop_source();
  collect::BackfillRequest request;
  request.since = fieldOf(submit, "since");
  if (const std::string until = fieldOf(submit, "until"); !until.empty()) request.until = until;
  request.sources = sources;
  request.delay = core::parseNumber(core::trim(fieldOf(submit, "delay")));
  request.signal = backfillStop_.get_token();

  backfill_ = BackfillState{};
  backfill_.running = true;
  showBackfill();
  try {
    backfillLease_ = context_.jobs.acquire(kJobName);
  } catch (...) {
    finishBackfill({false, std::current_exception(), {}});
    return;
  }

  const std::weak_ptr<SettingsPage*> self = self_;
  collect::CollectionJob job{.databaseFile = context_.db.file(),
                             .settings = context_.settings,
                             .request = {},
                             .makeCollectors = makeCollectors_,
                             .work = [request = std::move(request)](const collect::RunContext& run,
                                                                    core::CollectLog& log) {
                               return collect::runBackfill(run, request, log);
                             }};
  // The user asked for this backfill: the desktop may ask them to unlock.
  job.secrets = context_.secrets;
  job.lockedSecrets = context_.lockedSecrets;
  job.unlockFirst = true;
  job.stopWaiting = backfillStop_.get_token();
  try {
    backfillTask_ = collect::startCollection(
        context_.loop, std::move(job),
        [self](const core::CollectLog::Entry& line) {
          if (const auto alive = self.lock()) (*alive)->onBackfillLine(line);
        },
        [self](collect::CollectionOutcome outcome) {
          if (const auto alive = self.lock()) (*alive)->finishBackfill(std::move(outcome));
        });
  } catch (...) {
    finishBackfill({false, std::current_exception(), {}});
  }
}

void SettingsPage::stopBackfill() {
  if (!backfill_.running) return;
  backfillStop_.request_stop();
  backfill_.stopAsked = true;
  if (!shown("backfill")) return;
  context_.view.apply(command::booleanAttr(kStop, "disabled", true));
  context_.view.apply(command::html(kStop, "Stopping after this day\u2026"));
}

void SettingsPage::onBackfillLine(const core::CollectLog::Entry& line) {
  if (!backfill_.running) return;
  backfill_.lines.push_back(line);
  if (!shown("backfill")) return;
  context_.view.apply(command::booleanAttr(kOutput, "hidden", false));
  context_.view.apply(
      command::append(kOutput, line.text, std::string(core::levelName(line.level))));
}

void SettingsPage::finishBackfill(collect::CollectionOutcome outcome) {
  backfillLease_.release();
  backfillTask_.reset();
  if (outcome.rereadSettings) {
    takeRereadSecrets(context_, *outcome.rereadSettings, outcome.stillLocked);
  }
  const bool ok = outcome.ok;
  const std::exception_ptr error = outcome.error;
  backfill_.running = false;
  backfill_.stopAsked = false;
  backfill_.failed = !ok;
  if (error) backfill_.lines = {{core::CollectLog::Level::error, core::errorMessage(error)}};
  showBackfill();
}

void SettingsPage::showBackfill() {
  if (!shown("backfill")) return;
  const BackfillState& state = backfill_;
  View& view = context_.view;
  view.apply(command::html(kOutput, outputMarkup(state.lines).str()));
  view.apply(command::booleanAttr(kOutput, "hidden", state.lines.empty()));
  view.apply(command::setClass(kOutput, "failed", state.failed));
  view.apply(command::scrollToEnd(kOutput));
  view.apply(command::booleanAttr(kStart, "disabled", state.running));
  view.apply(command::booleanAttr(kStop, "hidden", !state.running));
  view.apply(command::booleanAttr(kStop, "disabled", state.running && state.stopAsked));
  view.apply(command::html(
      kStop, state.running && state.stopAsked ? "Stopping after this day\u2026" : "Stop"));
}

}  // namespace vetrolog::ui::settings
