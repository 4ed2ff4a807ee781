#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/background.h"
#include "ui/app_context.h"
#include "ui/page_event.h"
#include "ui/timeline.h"

namespace vetrolog::ui {

// The dialog that adds, edits and deletes a manual entry (#manual-dialog of
// the page skeleton). After a save or a deletion it closes and renders the
// page again; a failure stays in the dialog with the user's values. The
// write runs on a thread of its own, so that a write lock held elsewhere
// leaves the window live.
class ManualEntryDialog : public PageEventHandler {
 public:
  explicit ManualEntryDialog(AppContext& context);
  ManualEntryDialog(const ManualEntryDialog&) = delete;
  ManualEntryDialog& operator=(const ManualEntryDialog&) = delete;
  ~ManualEntryDialog() override;

  // Opens the dialog for `entry`, or for a new entry when there is none;
  // `day` ("yyyy-MM-dd", the day of the page) is a new entry's day.
  void open(const std::optional<ManualEntryValues>& entry, const std::string& day);
  bool isOpen() const { return open_; }
  bool handle(const PageEvent& event) override;

  // The entry being edited, none for a new one.
  const std::optional<std::int64_t>& editing() const { return editing_; }
  bool deleteArmed() const { return armed_; }
  // A save or a deletion is being written.
  bool writing() const { return write_ != nullptr; }

 private:
  void save(const SubmitEvent& submit);
  void clickDelete();
  void close();
  // Runs a write off the main loop with the buttons disabled; closes and
  // refreshes on success, shows the failure in the dialog otherwise.
  void act(std::function<void(store::Database&)> write);
  void written(std::uint64_t opening, std::exception_ptr error);
  void showError(const std::string& text);
  void setButtonsEnabled(bool enabled);
  void showHint(bool note);

  AppContext& context_;
  bool open_ = false;
  std::optional<std::int64_t> editing_;
  bool armed_ = false;
  // Counts openings, so that a write's answer finds out whether the dialog
  // it came from is still the one shown.
  std::uint64_t opening_ = 0;
  std::unique_ptr<core::BackgroundTask> write_;
  // Expires with the dialog, so that a completion posted late finds nothing.
  std::shared_ptr<ManualEntryDialog*> self_;
};

}  // namespace vetrolog::ui
