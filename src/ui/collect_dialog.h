#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "collect/collection_job.h"
#include "collect/collection_run.h"
#include "core/background.h"
#include "core/collect_log.h"
#include "core/job_guard.h"
#include "ui/app_context.h"
#include "ui/page_event.h"

namespace vetrolog::ui {

// The "Collect activity" dialog of the day page: checks the days, runs the
// collection as the job "collection" and shows its log lines as they arrive.
//
// Closing the dialog (Escape) while the run goes on only hides it: the run
// finishes, nothing it collected is lost, and opening the dialog again shows
// it still running. A run that ends while the dialog is hidden announces
// itself with a notice and is shown, log and all, at the next opening; closing
// it then renders the page again like any finished run.
class CollectDialog : public PageEventHandler {
 public:
  explicit CollectDialog(AppContext& context,
                         collect::CollectorFactory makeCollectors = collect::buildCollectors);
  CollectDialog(const CollectDialog&) = delete;
  CollectDialog& operator=(const CollectDialog&) = delete;
  // Stops a run in flight and waits for it.
  ~CollectDialog();

  // Opens the dialog. Both days start at today whichever day the page shows,
  // so `shownDay` is not used.
  void open(const std::string& shownDay = {});
  bool isOpen() const { return open_; }
  // Whether a run started here is in flight.
  bool running() const { return phase_ == Phase::running; }
  bool handle(const PageEvent& event) override;

 private:
  enum class Phase { idle, running, finished };

  void close();
  // Stops the run in flight; the Stop button shows while one goes on.
  void stop();
  void setRange(bool on);
  void submit(const SubmitEvent& event);
  void start(const collect::CollectRequest& request);
  void onLine(const core::CollectLog::Entry& line);
  void finish(collect::CollectionOutcome outcome);

  void showOutput(const std::vector<core::CollectLog::Entry>& lines, bool failed);
  void setRunButton(const std::string& text, bool enabled);
  void setCancelButton(const std::string& text, bool enabled);
  void setStopButton(bool shown, const std::string& text, bool enabled);
  void showRunning();
  void showFinished();

  AppContext& context_;
  collect::CollectorFactory makeCollectors_;
  bool open_ = false;
  Phase phase_ = Phase::idle;
  // The run ended while the dialog was hidden; the next opening shows it.
  bool unseen_ = false;
  std::string heading_;
  std::vector<core::CollectLog::Entry> lines_;
  bool ok_ = false;
  // The user asked the run in flight to stop.
  bool stopping_ = false;
  core::JobLease lease_;
  std::unique_ptr<core::BackgroundTask> task_;
  // Expires with the dialog, so that a completion posted late finds nothing.
  std::shared_ptr<CollectDialog*> self_;
};

}  // namespace vetrolog::ui
