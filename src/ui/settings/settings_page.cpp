#include "ui/settings/settings_page.h"

#include <fmt/format.h>

#include <utility>

#include "collect/teams/teams_graph_auth.h"
#include "core/log.h"
#include "core/text.h"
#include "core/time.h"
#include "store/secret_store.h"
#include "store/settings.h"
#include "ui/locked_secrets.h"
#include "ui/notices.h"
#include "ui/settings/connection_test.h"
#include "ui/settings/settings_markup.h"
#include "ui/settings/zone_choices.h"
#include "ui/view.h"

namespace vetrolog::ui::settings {
namespace {

constexpr std::string_view kUnsaved = "Unsaved changes";
constexpr const char* kLockedTestText =
    "The desktop's keyring is locked, so the stored token cannot be read: unlock it, then test "
    "again.";

std::string fieldOf(const SubmitEvent& submit, std::string_view key) {
  const auto found = submit.fields.find(std::string(key));
  return found == submit.fields.end() ? std::string() : found->second;
}

store::Settings trimmed(const store::Settings& values) {
  store::Settings result;
  for (const auto& [key, value] : values.values()) result.set(key, core::trim(value));
  return result;
}

}  // namespace

SettingsPage::SettingsPage(AppContext& context, collect::CollectorFactory makeCollectors)
    : context_(context),
      makeCollectors_(std::move(makeCollectors)),
      self_(std::make_shared<SettingsPage*>(this)) {
  if (context_.updates) {
    stopWatchingUpdates_ = context_.updates->onChange([this](const update::UpdateState& state) {
      if (shown("updates")) showUpdateState(context_.view, state);
    });
  }
}

SettingsPage::~SettingsPage() {
  if (stopWatchingUpdates_) stopWatchingUpdates_();
  self_.reset();
  backfillStop_.request_stop();
  backfillTask_.reset();
  signIn_.reset();
  tests_.clear();
  // Writes still waiting finish first; their completions find no page.
  writes_.clear();
}

std::optional<std::string> SettingsPage::current() const {
  if (!page_) return std::nullopt;
  return std::string(page_->id);
}

bool SettingsPage::shown(std::string_view page) const {
  return page_ && page_->id == page;
}

std::set<std::string> SettingsPage::unsavedPages() const {
  std::set<std::string> pages;
  for (const auto& [key, text] : draft_) {
    if (text == context_.settings.get(key)) continue;
    if (const SettingsSubPage* page = pageOfField(key)) pages.emplace(page->id);
  }
  return pages;
}

SettingsView SettingsPage::viewOf(const SettingsSubPage& page,
                                  std::map<std::string, std::string> errors) const {
  SettingsView view;
  view.page = &page;
  view.saved = context_.settings;
  view.settings = context_.settings;
  for (const auto& [key, text] : draft_) view.settings.set(key, text);
  view.unsaved = unsavedPages();
  view.errors = std::move(errors);
  view.lockedSecrets = context_.lockedSecrets;
  view.backfill = backfill_;
  if (page.id == "general") view.timezones = zoneChoices(view.settings.get("timezone"));
  if (page.id == "teams") {
    view.teamsSignedIn = teamsSignIn_.signedIn;
    if (teamsSignIn_.locked) {
      view.lockedSecrets.insert(std::string(collect::teams::TeamsGraphAuth::kTokenKey));
    }
  }
  if (page.id == "database") view.databasePath = databaseFilePath(context_.configDir);
  if (page.id == "backfill") {
    const store::Settings& saved = context_.settings;
    view.today = core::formatDay(
        core::activityToday(core::settingZone(saved.get("timezone")), saved.get("day_start")));
  }
  if (!context_.version.empty()) view.version = context_.version;
  if (page.id == "updates" && context_.updates) {
    view.version = context_.updates->version();
    view.updates = context_.updates->state();
  }
  return view;
}

void SettingsPage::load(const std::optional<std::string>& id, LoadDone done) {
  const SettingsSubPage& page = settingsPageFor(id);
  if (page.id != "teams") {
    cancelSignIn(true);
  } else {
    readTeamsSignIn([this, &page, done = std::move(done)](std::exception_ptr error) {
      if (error) {
        done(PageLoad::failed(error));
      } else {
        loaded(page, done);
      }
    });
    return;
  }
  loaded(page, done);
}

void SettingsPage::readTeamsSignIn(std::function<void(std::exception_ptr)> done) {
  // The Secret Service may keep the read waiting: the loads that come
  // meanwhile wait for the same read.
  teamsReaders_.push_back(std::move(done));
  if (teamsReaders_.size() > 1) return;
  auto read = std::make_shared<TeamsSignIn>();
  runOffLoop(
      "teams-sign-in",
      [read, secrets = context_.secrets] {
        const std::string key(collect::teams::TeamsGraphAuth::kTokenKey);
        const store::SecretReading reading = secrets->readAll({key});
        read->signedIn = reading.values.contains(key);
        read->locked = reading.locked.contains(key);
      },
      [this, read](std::exception_ptr error) {
        if (!error) teamsSignIn_ = *read;
        for (const auto& reader : std::exchange(teamsReaders_, {})) reader(error);
      });
}

void SettingsPage::loaded(const SettingsSubPage& page, const LoadDone& done) {
  SettingsView view;
  try {
    view = viewOf(page);
  } catch (...) {
    done(PageLoad::failed(std::current_exception()));
    return;
  }
  done(PageLoad::ready([this, view = std::move(view)](View&, const std::string& root) {
    root_ = root;
    show(view);
  }));
}

void SettingsPage::show(const SettingsView& view) {
  ++renders_;
  plainSecrets_.clear();
  deleteArmed_ = false;
  context_.view.apply(command::html(root_, settingsPageMarkup(view).str()));
  page_ = view.page;
  if (view.page->hasForm()) showSaveState();
  if (view.page->id == "backfill") showBackfill();
}

void SettingsPage::leave() {
  cancelSignIn(true);
  page_ = nullptr;
}

bool SettingsPage::handle(const PageEvent& event) {
  if (!page_) return false;
  if (const auto* input = std::get_if<InputEvent>(&event)) {
    if (input->form != kSettingsForm) return false;
    onInput(*input);
    return true;
  }
  if (const auto* submit = std::get_if<SubmitEvent>(&event)) {
    if (submit->form == kSettingsForm) {
      save(*submit);
      return true;
    }
    if (submit->form == "backfill-form") {
      startBackfill(*submit);
      return true;
    }
    return false;
  }
  const auto* action = std::get_if<ActionEvent>(&event);
  if (!action) return false;
  const auto data = [&](const char* name) {
    const auto found = action->data.find(name);
    return found == action->data.end() ? std::string() : found->second;
  };
  const std::string& name = action->action;
  if (name == "show-secret") {
    toggleSecret(data("field"));
  } else if (name == "test-connection") {
    testSource(data("source"));
  } else if (name == "teams-sign-in") {
    signIn();
  } else if (name == "teams-open") {
    openSignInPage();
  } else if (name == "teams-cancel") {
    cancelSignIn(false);
  } else if (name == "teams-sign-out") {
    signOut();
  } else if (name == "delete-teams") {
    deleteTeamsMeetings();
  } else if (name == "backfill-stop") {
    stopBackfill();
  } else if (name == "reveal-db") {
    revealDatabase();
  } else if (name == "update-check" && context_.updates) {
    context_.updates->check(false);
  } else if (name == "update-install" && context_.updates) {
    context_.updates->install();
  } else {
    return false;
  }
  return true;
}

void SettingsPage::setResult(const std::string& id, const std::string& text,
                             std::optional<bool> ok) {
  View& view = context_.view;
  view.apply(command::html(id, escapeHtml(text)));
  view.apply(command::setClass(id, "ok", ok == true));
  view.apply(command::setClass(id, "failed", ok == false));
}

// Forms ----------------------------------------------------------------------

void SettingsPage::onInput(const InputEvent& input) {
  const SettingsSubPage* page = pageOfField(input.name);
  if (!page || page != page_) return;
  if (input.value == context_.settings.get(input.name)) {
    draft_.erase(input.name);
  } else {
    draft_.insert_or_assign(input.name, input.value);
  }
  showSaveState();
}

// The save bar's text and the sub-page's marks as the draft now stands.
void SettingsPage::showSaveState() {
  const bool unsaved = unsavedPages().contains(std::string(page_->id));
  setResult(std::string(kSettingsResult), unsaved ? std::string(kUnsaved) : "", std::nullopt);
  const bool configured =
      !page_->source.empty() && store::isSourceConfigured(page_->source, context_.settings);
  context_.view.apply(command::html(navMarksId(page_->id), navMarks(unsaved, configured).str()));
}

void SettingsPage::save(const SubmitEvent& submit) {
  const SettingsSubPage& page = *page_;
  const std::set<std::string> locked = context_.lockedSecrets;
  takeTyped(page, submit, locked);
  if (locked.empty()) {
    saveTyped(page, submit, locked);
    return;
  }
  // Secrets a locked keyring kept back at start may be readable by now: a
  // save must write their stored values, never the blanks that stood in. The
  // Secret Service may keep that read waiting, so it runs off the loop too.
  if (writes_.contains("save")) return;
  context_.view.apply(command::booleanAttr("settings-save", "disabled", true));
  setResult(std::string(kSettingsResult), "Saving\u2026", std::nullopt);
  struct Reading {
    store::Settings settings;
    std::set<std::string> stillLocked;
  };
  auto reading = std::make_shared<Reading>(Reading{context_.settings, {}});
  runOffLoop(
      "save",
      [reading, locked, secrets = context_.secrets] {
        reading->stillLocked = store::rereadSecrets(*secrets, reading->settings, locked);
      },
      [this, &page, submit, locked, reading](std::exception_ptr error) {
        if (error) {
          settingsWritten(page, context_.settings, context_.settings, false, std::nullopt, error);
          return;
        }
        takeRereadSecrets(context_, reading->settings, reading->stillLocked);
        saveTyped(page, submit, locked);
      });
}

void SettingsPage::takeTyped(const SettingsSubPage& page, const SubmitEvent& submit,
                             const std::set<std::string>& locked) {
  for (const std::string_view key : page.fields) {
    const std::string typed = fieldOf(submit, key);
    // A field left blank because its secret could not be read is no edit.
    if (typed == context_.settings.get(key) ||
        (typed.empty() && locked.contains(std::string(key)))) {
      draft_.erase(std::string(key));
    } else {
      draft_.insert_or_assign(std::string(key), typed);
    }
  }
}

void SettingsPage::saveTyped(const SettingsSubPage& page, const SubmitEvent& submit,
                             const std::set<std::string>& locked) {
  const bool onPage = page_ == &page;
  store::Settings values = context_.settings;
  for (const std::string_view key : page.fields) {
    std::string typed = fieldOf(submit, key);
    // A field left blank because its secret could not be read keeps the secret.
    if (typed.empty() && locked.contains(std::string(key))) typed = context_.settings.get(key);
    values.set(key, std::move(typed));
  }

  std::map<std::string, std::string> errors;
  for (auto& [key, message] : store::validateSettings(values)) {
    if (pageOfField(key) == &page) errors.emplace(key, std::move(message));
  }
  if (!errors.empty()) {
    if (!onPage) {
      // Left while the keyring was read: the typed texts stay as drafts.
      showToast(context_.view, fmt::format("The settings were not saved: see the fields in red "
                                           "on the {} page.",
                                           page.label));
      if (page_) showSaveState();
      return;
    }
    show(viewOf(page, errors));
    setResult(std::string(kSettingsResult), "Not saved: see the fields in red.", false);
    for (const std::string_view key : page.fields) {
      if (errors.contains(std::string(key))) {
        context_.view.apply(command::scrollIntoView(fieldId(key) + "-message"));
        break;
      }
    }
    return;
  }

  if (writes_.contains("save")) return;
  if (onPage) {
    context_.view.apply(command::booleanAttr("settings-save", "disabled", true));
    setResult(std::string(kSettingsResult), "Saving\u2026", std::nullopt);
  }
  const store::Settings saved = trimmed(values);
  const auto changed = [&](std::string_view key) {
    return core::trim(context_.settings.get(key)) != saved.get(key);
  };
  const bool signOut = changed("teams.client_id") || changed("teams.tenant");
  // Secret Service and database both may keep a save waiting: it runs off the
  // loop, and the page stays live meanwhile.
  auto signOutError = std::make_shared<std::optional<std::string>>();
  write(
      "save",
      [values, saved, signOut, signOutError, secrets = context_.secrets](store::Database& db) {
        store::saveSettings(db, *secrets, values);
        if (!signOut) return;
        try {
          collect::teams::teamsGraphAuthFor(saved, db, secrets).signOut();
        } catch (...) {
          *signOutError = core::errorMessage(std::current_exception());
        }
      },
      [this, &page, values, saved, signOut, signOutError](std::exception_ptr error) {
        settingsWritten(page, values, saved, signOut, *signOutError, error);
      });
}

void SettingsPage::settingsWritten(const SettingsSubPage& page, const store::Settings& values,
                                   const store::Settings& saved, bool signedOut,
                                   const std::optional<std::string>& signOutError,
                                   std::exception_ptr error) {
  const bool onPage = page_ == &page;
  if (onPage) context_.view.apply(command::booleanAttr("settings-save", "disabled", false));
  if (error) {
    const std::string message = core::errorMessage(error);
    core::logError(fmt::format("Saving the settings failed: {}", message));
    if (onPage) {
      setResult(std::string(kSettingsResult), fmt::format("Not saved: {}", message), false);
    } else {
      showToast(context_.view, fmt::format("The settings were not saved: {}", message));
    }
    return;
  }
  context_.settings = saved;
  if (signedOut && !signOutError) teamsSignIn_ = {};
  // A secret that is still locked was left as it is in the store, and stays
  // unknown here, unless the save gave it a value.
  std::erase_if(context_.lockedSecrets,
                [&](const std::string& key) { return !saved.get(key).empty(); });
  // What was typed since the save began stays a draft.
  for (const std::string_view key : page.fields) {
    const auto typed = draft_.find(key);
    if (typed != draft_.end() && typed->second == values.get(key)) draft_.erase(typed);
  }
  if (context_.settingsSaved) context_.settingsSaved();
  if (onPage) {
    show(viewOf(page));
  } else if (page_) {
    showSaveState();
  }
  if (signedOut && signOutError) signOutFailed(*signOutError);
  showToast(context_.view, "Settings saved.", true);
}

void SettingsPage::write(const std::string& name, std::function<void(store::Database&)> work,
                         std::function<void(std::exception_ptr)> done) {
  runOffLoop(
      name,
      [file = context_.db.file(), work = std::move(work)] {
        store::Database db = store::Database::open(file);
        work(db);
      },
      std::move(done));
}

void SettingsPage::runOffLoop(const std::string& name, std::function<void()> work,
                              std::function<void(std::exception_ptr)> done) {
  const std::weak_ptr<SettingsPage*> self = self_;
  writes_[name] = core::runInBackground(
      context_.loop, [work = std::move(work)](std::stop_token) { work(); },
      [self, name, done = std::move(done)](std::exception_ptr error) {
        const auto alive = self.lock();
        if (!alive) return;
        (*alive)->writes_.erase(name);
        done(error);
      });
}

void SettingsPage::toggleSecret(const std::string& key) {
  if (!store::isSecretKey(key) || !pageOfField(key) || pageOfField(key) != page_) return;
  const bool plain = !plainSecrets_.contains(key);
  if (plain) {
    plainSecrets_.insert(key);
  } else {
    plainSecrets_.erase(key);
  }
  context_.view.apply(command::attr(fieldId(key), "type", plain ? "text" : "password"));
  context_.view.apply(command::html(showButtonId(key), plain ? "Hide" : "Show"));
}

// The saved settings with this sub-page's typed texts laid over them.
store::Settings SettingsPage::valuesToTest() const {
  store::Settings values = context_.settings;
  for (const std::string_view key : page_->fields) {
    if (const auto typed = draft_.find(key); typed != draft_.end()) values.set(key, typed->second);
  }
  return values;
}

void SettingsPage::testSource(const std::string& source) {
  if (page_->source != source) return;
  const std::string button = testButtonId(source);
  const std::string result = testResultId(source);
  // A stored token behind a locked keyring is what the test needs, unless the
  // user typed another: the desktop may ask them to unlock.
  store::Settings values = valuesToTest();
  std::set<std::string> needed;
  for (const std::string_view key : page_->fields) {
    const std::string name(key);
    if (context_.lockedSecrets.contains(name) && values.get(key).empty()) needed.insert(name);
  }
  context_.view.apply(command::booleanAttr(button, "disabled", true));
  setResult(result, needed.empty() ? "Testing\u2026" : kWaitingForUnlockText, std::nullopt);

  struct Outcome {
    std::string text;
    std::optional<store::Settings> reread;
    std::set<std::string> stillLocked;
  };
  auto outcome = std::make_shared<Outcome>();
  const int render = renders_;
  const std::weak_ptr<SettingsPage*> self = self_;
  auto work = [outcome, source, values, needed, locked = context_.lockedSecrets,
               saved = context_.settings, file = context_.db.file(),
               secrets = context_.secrets](std::stop_token stop) mutable {
    if (!needed.empty()) {
      store::unlockWithin(*secrets, stop);
      store::Settings reread = saved;
      outcome->stillLocked = store::rereadSecrets(*secrets, reread, locked);
      for (const std::string& key : needed) {
        if (outcome->stillLocked.contains(key)) throw std::runtime_error(kLockedTestText);
        values.set(key, reread.get(key));
      }
      outcome->reread = std::move(reread);
    }
    store::Database db = store::Database::open(file);
    outcome->text = testConnection(source, values, {db, secrets, stop});
  };
  auto done = [self, outcome, render, button, result](std::exception_ptr error) {
    const auto alive = self.lock();
    if (!alive) return;
    SettingsPage& page = **alive;
    if (outcome->reread) {
      takeRereadSecrets(page.context_, *outcome->reread, outcome->stillLocked);
    }
    // A render since the start replaced the elements: the result has nowhere to go.
    if (page.renders_ != render || !page.page_) return;
    if (error) {
      page.setResult(result, core::errorMessage(error), false);
    } else {
      page.setResult(result, outcome->text, true);
    }
    page.context_.view.apply(command::booleanAttr(button, "disabled", false));
  };
  // A test of the same source still under way is dropped for the new one.
  tests_[source] = core::runInBackground(context_.loop, std::move(work), std::move(done));
}

// Database -------------------------------------------------------------------

void SettingsPage::revealDatabase() {
  const std::optional<std::filesystem::path> file = databaseFilePath(context_.configDir);
  if (!file) return;
  try {
    if (!context_.revealInFolder) throw std::runtime_error("No file manager is available.");
    context_.revealInFolder(*file);
  } catch (...) {
    showToast(context_.view, core::errorMessage(std::current_exception()));
  }
}

}  // namespace vetrolog::ui::settings
