#include "app/application.h"

#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>

#include "app/route.h"
#include "app/router.h"
#include "collect/auto_collector.h"
#include "core/background.h"
#include "core/http_client.h"
#include "core/job_guard.h"
#include "core/json_helpers.h"
#include "core/log.h"
#include "core/text.h"
#include "store/database.h"
#include "store/migrations.h"
#include "store/settings.h"
#include "store/settings_record.h"
#include "ui/app_context.h"
#include "ui/day_page.h"
#include "ui/elements.h"
#include "ui/locked_secrets.h"
#include "ui/notices.h"
#include "ui/page_event.h"
#include "ui/settings/settings_page.h"
#include "ui/update_bar.h"
#include "update/update_manager.h"

namespace vetrolog::app {
namespace {

using core::Json;

// An upgrade of the database that ends sooner than this is not announced: a
// short history's takes a moment, and a notice would only flash.
constexpr std::chrono::milliseconds kUpgradeNoticeDelay{300};

// The text values of the page's local storage; anything else is ignored.
std::map<std::string, std::string> storageOf(const Json& message) {
  std::map<std::string, std::string> storage;
  for (const auto& [key, value] : core::objectAt(message, "storage").items()) {
    if (value.is_string()) storage.emplace(key, value.get<std::string>());
  }
  return storage;
}

bool isWebLink(std::string_view href) {
  return core::startsWithIgnoringCase(href, "http://") ||
         core::startsWithIgnoringCase(href, "https://");
}

// A text field of a page message; throws when it is missing or not text.
std::string textField(const Json& message, const char* field) {
  std::optional<std::string> text = core::textAt(message, field);
  if (!text)
    throw std::runtime_error(fmt::format("the field \"{}\" is missing or not text", field));
  return std::move(*text);
}

}  // namespace

struct Application::State {
  Platform platform;

  enum class Phase { Waiting, Upgrading, Starting, Running, Failed };
  Phase phase = Phase::Waiting;

  // While an older database is brought up to this version on a thread of
  // its own: where the page is and what it keeps, for the start after it.
  std::unique_ptr<core::BackgroundTask> upgrade;
  // What the upgrade's end, posted to the loop, finds when it comes.
  std::shared_ptr<State*> self = std::make_shared<State*>(this);
  std::optional<core::TimerId> upgradeNotice;
  std::string startFragment;
  std::map<std::string, std::string> startStorage;

  // Declared in the order they are built, so they go in reverse.
  std::optional<store::Database> db;
  std::unique_ptr<core::JobGuard> jobs;
  std::unique_ptr<update::UpdateManager> updates;
  std::unique_ptr<ui::AppContext> context;
  std::unique_ptr<collect::AutoCollector> autoCollector;
  std::unique_ptr<ui::DayPage> day;
  std::unique_ptr<ui::settings::SettingsPage> settings;
  std::unique_ptr<Router> router;
  std::unique_ptr<ui::UpdateBar> updateBar;

  explicit State(Platform services) : platform(std::move(services)) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { cancelUpgradeNotice(); }

  ui::View& view() { return *platform.view; }

  void reset() {
    updateBar.reset();
    router.reset();
    settings.reset();
    day.reset();
    autoCollector.reset();
    context.reset();
    updates.reset();
    jobs.reset();
    db.reset();
    upgrade.reset();
    cancelUpgradeNotice();
  }

  void cancelUpgradeNotice() {
    if (upgradeNotice) platform.loop->cancelTimer(*upgradeNotice);
    upgradeNotice.reset();
  }

  void startApp(const std::string& fragment, std::map<std::string, std::string> storage) {
    phase = Phase::Starting;
    try {
      // HTTP through the shell, before anything can send a request.
      core::setTransport(core::withEmptyOrigin(platform.transport));

      db = store::openAppDatabase(platform.configDir);
      if (store::needsUpgrade(*db)) {
        upgradeInBackground(fragment, std::move(storage));
        return;
      }
      // A new file's migrations take no time.
      store::runMigrations(*db);
    } catch (...) {
      failStart(core::errorMessage(std::current_exception()));
      return;
    }
    startPages(fragment, std::move(storage));
  }

  // Rebuilding the indexes of a long history takes seconds: the window stays
  // live meanwhile and says what it waits for. Nothing else touches the
  // database until the upgrade is done, as at any start.
  void upgradeInBackground(const std::string& fragment,
                           std::map<std::string, std::string> storage) {
    phase = Phase::Upgrading;
    startFragment = fragment;
    startStorage = std::move(storage);
    const std::filesystem::path file = db->file();
    // The upgrade uses a connection of its own; this one is opened again after it.
    db.reset();
    upgradeNotice = platform.loop->startTimer(kUpgradeNoticeDelay, [this] {
      upgradeNotice.reset();
      showUpgradeNotice();
    });
    upgrade = core::runInBackground(
        *platform.loop,
        [file](std::stop_token stop) {
          store::Database own = store::Database::open(file);
          // Closing the window stops the upgrade in the statement it is in,
          // or before its next one; that migration is rolled back and runs
          // again at the next start.
          const std::stop_callback interrupt(stop, [&own] { own.interrupt(); });
          store::runMigrations(own, std::nullopt, stop);
        },
        [alive = std::weak_ptr<State*>(self)](std::exception_ptr error) {
          if (const auto state = alive.lock()) (*state)->upgraded(error);
        });
  }

  void showUpgradeNotice() {
    view().apply(ui::command::html("app", ui::upgradingParagraph().str()));
  }

  void upgraded(std::exception_ptr error) {
    // Started again or closed meanwhile.
    if (phase != Phase::Upgrading) return;
    upgrade.reset();
    cancelUpgradeNotice();
    phase = Phase::Starting;
    try {
      if (error) std::rethrow_exception(error);
      db = store::openAppDatabase(platform.configDir);
    } catch (...) {
      failStart(core::errorMessage(std::current_exception()));
      return;
    }
    startPages(startFragment, std::move(startStorage));
  }

  void startPages(const std::string& fragment, std::map<std::string, std::string> storage) {
    try {
      jobs = std::make_unique<core::JobGuard>(platform.configDir / core::kJobLockFile);

      store::LoadedSettings loaded = store::readSettings(*db, *platform.secrets);
      if (platform.updater) {
        updates = std::make_unique<update::UpdateManager>(*platform.loop, *jobs, platform.updater,
                                                          platform.version, platform.restartApp);
      }

      context = std::make_unique<ui::AppContext>(ui::AppContext{
          .db = *db,
          .settings = std::move(loaded.settings),
          .lockedSecrets = std::move(loaded.lockedSecrets),
          .jobs = *jobs,
          .updates = updates.get(),
          .view = view(),
          .loop = *platform.loop,
          .secrets = platform.secrets,
          .openUrl = platform.openUrl,
          .revealInFolder = platform.revealInFolder,
          .copyToClipboard = platform.copyToClipboard,
          .configDir = platform.configDir,
          .version = platform.version,
          .storage = std::move(storage),
          .refresh =
              [this](std::function<void()> rendered) { router->render(std::move(rendered)); },
          .settingsSaved =
              [this] {
                if (autoCollector) autoCollector->schedule();
              },
          .autoCollectDescribe =
              [this] { return autoCollector ? autoCollector->describe() : std::string(); },
      });
      autoCollector = std::make_unique<collect::AutoCollector>(autoCollectorContext());

      day = std::make_unique<ui::DayPage>(*context);
      settings = std::make_unique<ui::settings::SettingsPage>(*context);
      router = std::make_unique<Router>(view(), ui::requireElement("app"), *day, *settings);
      router->setLocation(fragment);
    } catch (...) {
      failStart(core::errorMessage(std::current_exception()));
      return;
    }
    // The router turns its own failures into its notice; what follows the
    // first render (automatic collection, update watching) starts here.
    router->render([this] {
      if (phase != Phase::Starting) return;
      phase = Phase::Running;
      autoCollector->schedule();
      if (updates) {
        updateBar = std::make_unique<ui::UpdateBar>(view(), *updates);
        updates->watch();
      }
    });
  }

  collect::AutoCollectorContext autoCollectorContext() {
    return collect::AutoCollectorContext{
        .loop = *platform.loop,
        .jobs = *jobs,
        .db = *db,
        .settings = [this]() -> const store::Settings& { return context->settings; },
        .secrets = platform.secrets,
        .lockedSecrets = [this] { return context->lockedSecrets; },
        .secretsReread =
            [this](const store::Settings& read, const std::set<std::string>& stillLocked) {
              ui::takeRereadSecrets(*context, read, stillLocked);
            },
        .refresh = [this] { router->render(); },
        .dialogOpen = [this] { return day && day->dialogOpen(); },
        .settingsShown =
            [this] { return parseRoute(router->location()).page == Route::Page::Settings; },
    };
  }

  void failStart(const std::string& message) {
    phase = Phase::Failed;
    core::logError(fmt::format("Vetrolog could not start: {}", message));
    reset();
    view().apply(
        ui::command::html("app", ui::noticeParagraph("Vetrolog could not start: ", message).str()));
  }

  void onReady(const Json& message) {
    const std::string fragment = core::textAtOr(message, "hash", "");
    if (phase == Phase::Upgrading) {
      // A page loaded again while it waits says so again.
      startFragment = fragment;
      startStorage = storageOf(message);
      if (!upgradeNotice) showUpgradeNotice();
      return;
    }
    if (phase == Phase::Waiting || phase == Phase::Failed) {
      // A reload of a page whose start failed tries the whole start again.
      reset();
      startApp(fragment, storageOf(message));
      return;
    }
    // The page was loaded again: a fresh skeleton, with every dialog closed,
    // so forget the open ones and show the route again.
    for (const char* dialog : {"collect-dialog", "manual-dialog"}) {
      day->handle(ui::DialogCloseEvent{dialog});
    }
    context->storage = storageOf(message);
    router->setLocation(fragment);
    router->render();
  }

  void onHashChange(const Json& message) {
    const std::string fragment = textField(message, "hash");
    if (phase == Phase::Upgrading) startFragment = fragment;
    if (!router) return;
    router->setLocation(fragment);
    router->render();
  }

  void onLink(const Json& message) {
    const std::string href = textField(message, "href");
    if (!router) return;
    if (!isWebLink(href)) {
      core::logError("A link that is not a web address was not opened.");
      return;
    }
    // Opening a link is not reported to the user when it fails.
    try {
      if (!platform.openUrl) throw std::runtime_error("no link opener");
      platform.openUrl(href);
    } catch (const std::exception& error) {
      core::logError(fmt::format("Could not open a link: {}", error.what()));
    }
  }

  void onPageError(const Json& message) {
    const std::string text = textField(message, "message");
    core::logError(fmt::format("The page reported an error: {}", text));
    if (router) router->pageError(text);
  }

  void dispatch(const Json& message) {
    const std::string type = core::textAtOr(message, "type", "");
    if (type == "ready") return onReady(message);
    if (type == "hashchange") return onHashChange(message);
    if (type == "link") return onLink(message);
    if (type == "error") return onPageError(message);
    const std::optional<ui::PageEvent> event = ui::readPageEvent(message);
    if (!event) throw std::runtime_error(fmt::format("unknown message type \"{}\"", type));
    if (!router) return;
    router->userActed();
    if (updateBar && updateBar->handle(*event)) return;
    // Pages show their own failures in their own place; this is the last
    // resort, so that a failing control never goes unnoticed.
    try {
      router->dispatch(*event);
    } catch (...) {
      const std::string failure = core::errorMessage(std::current_exception());
      core::logError(fmt::format("Handling a {} event failed: {}", type, failure));
      ui::showToast(view(), fmt::format("Something went wrong: {}", failure));
    }
  }
};

Application::Application(Platform platform) {
  if (!platform.view || !platform.loop || !platform.secrets) {
    throw std::invalid_argument("The application needs a view, an event loop and a secret store.");
  }
  state_ = std::make_unique<State>(std::move(platform));
}

Application::~Application() = default;

void Application::onPageMessage(const std::string& message) {
  // The page is not trusted: a message it should not send is dropped. Only
  // the reason is logged, never the content, which may hold typed secrets.
  Json parsed;
  try {
    parsed = Json::parse(message);
  } catch (const Json::exception&) {
    core::logError("Dropped a page message that is not JSON.");
    return;
  }
  try {
    state_->dispatch(parsed);
  } catch (const std::exception& error) {
    core::logError(fmt::format("Dropped a page message: {}", error.what()));
  }
}

}  // namespace vetrolog::app
