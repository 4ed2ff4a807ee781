#pragma once

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "collect/collection_job.h"
#include "collect/collection_run.h"
#include "core/background.h"
#include "core/job_guard.h"
#include "ui/app_context.h"
#include "ui/page.h"
#include "ui/settings/settings_view.h"

namespace vetrolog::ui::settings {

// The settings page's controller, made once at start-up. It keeps what must
// outlive a render for as long as the program runs: the unsaved edits of
// every sub-page, a running backfill with its lines, a running sign-in.
// Connection tests, the sign-in and the backfill run on threads of their own,
// so the window stays live; their results come back on the event loop.
class SettingsPage : public SettingsPageController {
 public:
  explicit SettingsPage(AppContext& context,
                        collect::CollectorFactory makeCollectors = collect::buildCollectors);
  SettingsPage(const SettingsPage&) = delete;
  SettingsPage& operator=(const SettingsPage&) = delete;
  // Stops what still runs and waits for it.
  ~SettingsPage() override;

  void load(const std::optional<std::string>& id, LoadDone done) override;
  void leave() override;
  bool handle(const PageEvent& event) override;

  // The id of the sub-page shown, none when another page is shown.
  std::optional<std::string> current() const;
  // Setting key -> typed text, for the fields whose text differs from the
  // saved value.
  const std::map<std::string, std::string, std::less<>>& draft() const { return draft_; }
  // The ids of the sub-pages with unsaved edits.
  std::set<std::string> unsavedPages() const;
  const BackfillState& backfill() const { return backfill_; }
  // Work the page asked for (a save, a sign-out, a deletion, a read of the
  // secret store) goes on.
  bool writing() const { return !writes_.empty(); }

 private:
  SettingsView viewOf(const SettingsSubPage& page,
                      std::map<std::string, std::string> errors = {}) const;
  // The end of a load: the sub-page's view, handed to `done`.
  void loaded(const SettingsSubPage& page, const LoadDone& done);
  void show(const SettingsView& view);

  // The form sub-pages.
  void onInput(const InputEvent& input);
  void save(const SubmitEvent& submit);
  // The texts of a Save as the sub-page's drafts; `locked` are the keys that
  // were locked when it was pressed.
  void takeTyped(const SettingsSubPage& page, const SubmitEvent& submit,
                 const std::set<std::string>& locked);
  // The rest of a save once the locked secrets were read again: the typed
  // texts over the settings, checked, then written.
  void saveTyped(const SettingsSubPage& page, const SubmitEvent& submit,
                 const std::set<std::string>& locked);
  void settingsWritten(const SettingsSubPage& page, const store::Settings& values,
                       const store::Settings& saved, bool signedOut,
                       const std::optional<std::string>& signOutError, std::exception_ptr error);
  void showSaveState();
  void toggleSecret(const std::string& key);
  store::Settings valuesToTest() const;
  void testSource(const std::string& source);

  // Teams.
  // Reads off the loop whether a Microsoft sign-in is stored; `done` follows
  // on the loop.
  void readTeamsSignIn(std::function<void(std::exception_ptr)> done);
  void signIn();
  void showDevice(int serial, const std::string& code, const std::string& address);
  void finishSignIn(int serial, std::exception_ptr error);
  void openSignInPage();
  // Stops a sign-in in progress; `quietly`, its end shows nothing.
  void cancelSignIn(bool quietly);
  void signOut();
  void signOutFailed(const std::string& message);
  void deleteTeamsMeetings();

  // Backfill History.
  void startBackfill(const SubmitEvent& submit);
  void stopBackfill();
  void onBackfillLine(const core::CollectLog::Entry& line);
  void finishBackfill(collect::CollectionOutcome outcome);
  void showBackfill();

  // Database.
  void revealDatabase();

  // Runs a write the page asks for (database, secret store) on a thread of
  // its own with its own connection, so that a write lock held elsewhere
  // leaves the window live; `done` runs on the loop unless the page is gone.
  // One write of each name at a time.
  void write(const std::string& name, std::function<void(store::Database&)> work,
             std::function<void(std::exception_ptr)> done);
  // The same for work without the database (a read of the secret store).
  void runOffLoop(const std::string& name, std::function<void()> work,
                  std::function<void(std::exception_ptr)> done);
  void setResult(const std::string& id, const std::string& text, std::optional<bool> ok);
  bool shown(std::string_view page) const;

  AppContext& context_;
  collect::CollectorFactory makeCollectors_;
  const SettingsSubPage* page_ = nullptr;  // none while another page is shown
  std::string root_ = "app";
  // Counts renders, so that a late result finds out its elements are gone.
  int renders_ = 0;
  std::map<std::string, std::string, std::less<>> draft_;
  std::set<std::string> plainSecrets_;
  bool deleteArmed_ = false;
  std::map<std::string, std::unique_ptr<core::BackgroundTask>> tests_;
  std::map<std::string, std::unique_ptr<core::BackgroundTask>> writes_;

  // What the secret store said of the Microsoft sign-in when the Teams
  // sub-page was last loaded, kept up to date by sign-in and sign-out.
  struct TeamsSignIn {
    bool signedIn = false;
    bool locked = false;
  };
  TeamsSignIn teamsSignIn_;
  std::vector<std::function<void(std::exception_ptr)>> teamsReaders_;
  std::unique_ptr<core::BackgroundTask> signIn_;
  // Counts sign-ins, so that a cancelled one's late answers are dropped.
  int signIns_ = 0;
  std::string signInAddress_;

  BackfillState backfill_;
  std::stop_source backfillStop_;
  core::JobLease backfillLease_;
  std::unique_ptr<core::BackgroundTask> backfillTask_;

  // Ends the Updates sub-page's following of the update state.
  std::function<void()> stopWatchingUpdates_;

  // Expires with the page, so that a completion posted late finds nothing.
  std::shared_ptr<SettingsPage*> self_;
};

}  // namespace vetrolog::ui::settings
