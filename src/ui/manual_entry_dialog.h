#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "ui/app_context.h"
#include "ui/page_event.h"
#include "ui/timeline.h"

namespace vetrolog::ui {

// The dialog that adds, edits and deletes a manual entry (#manual-dialog of
// the page skeleton). After a save or a deletion it closes and renders the
// page again; a failure stays in the dialog with the user's values.
class ManualEntryDialog : public PageEventHandler {
 public:
  explicit ManualEntryDialog(AppContext& context) : context_(context) {}

  // Opens the dialog for `entry`, or for a new entry when there is none;
  // `day` ("yyyy-MM-dd", the day of the page) is a new entry's day.
  void open(const std::optional<ManualEntryValues>& entry, const std::string& day);
  bool isOpen() const { return open_; }
  bool handle(const PageEvent& event) override;

  // The entry being edited, none for a new one.
  const std::optional<std::int64_t>& editing() const { return editing_; }
  bool deleteArmed() const { return armed_; }

 private:
  void save(const SubmitEvent& submit);
  void clickDelete();
  void close();
  // Runs a write with the buttons disabled; closes and refreshes on success,
  // shows the failure in the dialog otherwise.
  void act(const std::function<void()>& operation);
  void showError(const std::string& text);
  void setButtonsEnabled(bool enabled);
  void showHint(bool note);

  AppContext& context_;
  bool open_ = false;
  std::optional<std::int64_t> editing_;
  bool armed_ = false;
};

}  // namespace vetrolog::ui
