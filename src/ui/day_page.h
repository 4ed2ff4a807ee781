#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/app_context.h"
#include "ui/collect_dialog.h"
#include "ui/day_page_model.h"
#include "ui/digest_inputs_cache.h"
#include "ui/manual_entry_dialog.h"
#include "ui/page.h"

namespace vetrolog::ui {

// The main page: one day with its month strip, timeline and footer. Built
// anew from the database on every render; between renders it keeps only the
// model of the page shown, which the controls and the arrow keys act on.
class DayPage : public DayPageController {
 public:
  explicit DayPage(AppContext& context);
  DayPage(const DayPage&) = delete;
  DayPage& operator=(const DayPage&) = delete;
  ~DayPage() override;

  void load(const DayRoute& route, LoadDone done) override;
  void leave() override;
  bool handle(const PageEvent& event) override;

  // Whether the day page is the page shown.
  bool current() const { return shown_ != nullptr; }
  // The model of the page shown, none when another page is shown.
  const DayPageModel* shown() const { return shown_.get(); }
  // Whether the collect or the manual-entry dialog is open.
  bool dialogOpen() const;

  CollectDialog& collectDialog() { return collect_; }
  ManualEntryDialog& manualDialog() { return manual_; }

 private:
  void show(std::shared_ptr<const DayPageModel> model, View& view, const std::string& root,
            bool anySourceConfigured);
  void loadTicket(const std::string& key, LoadDone done);
  void search(const std::string& text);
  bool moveInHits(const KeyEvent& key);
  void watchJobs();
  void stopWatchingJobs();
  bool onAction(const ActionEvent& action);
  bool onInput(const InputEvent& input);
  bool onKey(const KeyEvent& key);
  void toggleHighlight(const InputEvent& input);
  // The rows of render `render` after the first screenful, once its page is
  // painted and while it is still shown.
  void sendLaterRows(std::uint64_t render);
  void highlightSaved(int key, const std::string& id, const std::vector<std::int64_t>& rows,
                      bool on, std::exception_ptr error);
  bool summaryCollapsed() const;
  void toggleSummary();
  void copySummary();
  void copyFinished(bool ok);
  void cancelCopyReset();
  std::string jobStatus() const;
  void retryKeyring();

  AppContext& context_;
  CollectDialog collect_;
  ManualEntryDialog manual_;
  std::shared_ptr<const DayPageModel> shown_;
  // What the digest reads beyond the day, kept while the database is unchanged.
  DigestInputsCache history_;
  // Builds a part of each model beside this thread.
  core::HelperThread helper_;
  // The ticket view is shown in the day page's place.
  bool ticketShown_ = false;
  // Counts renders, so that a late answer does not touch a page that was
  // rendered again meanwhile.
  std::uint64_t render_ = 0;
  // The render whose Copy waits for the page's own copy.
  std::optional<std::uint64_t> copyAskedOf_;
  std::optional<core::TimerId> copyReset_;
  std::function<void()> stopJobs_;
  // Unlocking the keyring and reading the tokens again, while it goes on.
  std::unique_ptr<core::BackgroundTask> unlock_;
  // How many hits the search shows, for moving between them with the arrows.
  std::size_t searchHits_ = 0;
  // Highlight writes in flight, each on a thread of its own.
  std::map<int, std::unique_ptr<core::BackgroundTask>> writes_;
  int nextWrite_ = 0;
  // Expires with the page, so that a completion posted late finds nothing.
  std::shared_ptr<DayPage*> self_;
};

}  // namespace vetrolog::ui
