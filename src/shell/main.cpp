// Vetrolog's native process: the window, the web view that shows the page,
// the bridge between the page and the application core, and the platform
// services the core uses.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/application.h"
#include "app/commands/command_line.h"
#include "core/background.h"
#include "core/zone.h"
#include "shell/app_info.h"
#include "shell/curl_transport.h"
#include "shell/desktop_clipboard.h"
#include "shell/fatal.h"
#include "shell/file_manager.h"
#include "shell/glib_event_loop.h"
#include "shell/link_opener.h"
#include "shell/main_window.h"
#include "shell/page_bridge.h"
#include "shell/restart.h"
#include "shell/secret_service.h"
#include "shell/user_dirs.h"
#include "shell/web_view.h"

namespace {

using namespace vetrolog;

struct Options {
  bool automation = false;
};

Options readOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
  }
  return options;
}

app::Platform makePlatform(core::EventLoop& loop, ui::View& view,
                           std::vector<std::string> arguments) {
  app::Platform platform;
  platform.loop = &loop;
  platform.view = &view;
  platform.transport = shell::curlTransport();
  platform.secrets = std::make_shared<shell::SecretServiceStore>();
  platform.openUrl = shell::openUrl;
  platform.revealInFolder = shell::revealInFolder;
  platform.copyToClipboard = shell::copyToDesktopClipboard;
  platform.restartApp = [program = shell::runningProgram(), arguments = std::move(arguments)] {
    shell::restartProcess(program, arguments);
  };
  platform.configDir = shell::appConfigDir();
  platform.version = shell::APP_VERSION;
  return platform;
}

// Ctrl+C (or a TERM) asks a terminal command to stop at its next request;
// a second one ends the program at once. The signals go to one thread that
// waits for them, so nothing runs inside a signal handler.
std::stop_token stopOnSignals(std::stop_source& source) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Detached: it waits until the process ends.
  std::thread([signals, source]() mutable {
    int received = 0;
    while (sigwait(&signals, &received) == 0) {
      if (source.stop_requested()) std::_Exit(128 + received);
      source.request_stop();
    }
  }).detach();
  return source.get_token();
}

int runCommand(const std::vector<std::string>& arguments) {
  std::stop_source stop;
  const app::commands::CommandPlatform platform{
      .transport = shell::curlTransport(),
      .secrets = std::make_shared<shell::SecretServiceStore>(),
      .configDir = shell::appConfigDir(),
      .version = shell::APP_VERSION,
      .stop = stopOnSignals(stop),
  };
  return app::commands::runCommandLine(arguments, platform, std::cout, std::cerr);
}

int run(int argc, char** argv) {
  // A restart runs the program again with exactly what it was given.
  const std::vector<std::string> arguments(argv, argv + argc);
  // A terminal command needs no display and opens no window.
  if (app::commands::isCommandLine(arguments)) return runCommand(arguments);
  const Options options = readOptions(argc, argv);
  g_set_prgname(shell::APP_ID);
  g_set_application_name(shell::APP_NAME);
  if (!gtk_init_check(&argc, &argv)) {
    shell::exitFatally("Vetrolog cannot start: the display cannot be opened (is DISPLAY set?)");
  }

  std::optional<shell::GlibEventLoop> loop;
  try {
    loop.emplace();
  } catch (const std::exception& error) {
    shell::exitFatally(std::string("Vetrolog cannot start its event loop: ") + error.what());
  }

  // What the start needs first is made ready while the page loads.
  shell::connectSecretServiceAhead();
  const auto zones = core::runInBackground(
      *loop, [](std::stop_token) { core::loadZoneDatabase(); }, nullptr);

  shell::MainWindow window([] { gtk_main_quit(); });
  shell::AppWebView web({options.automation, shell::appDataDir(), shell::appCacheDir()},
                        [&window] { window.close(); });
  window.setContent(web.widget());
  shell::PageBridge bridge(web.view(), web.contentManager());
  app::Application application(makePlatform(*loop, bridge, arguments));
  bridge.setMessageHandler(
      [&application](const std::string& message) { application.onPageMessage(message); });

  // Asked to stop (logout, kill): close as the user would, so the page's
  // storage is written before the web processes end.
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        signal,
        [](gpointer data) -> gboolean {
          static_cast<shell::MainWindow*>(data)->close();
          return G_SOURCE_CONTINUE;
        },
        &window);
  }

  web.loadStartPage();
  window.present();
  gtk_main();
  // The core goes first: its jobs stop while the view they talk to still exists.
  bridge.setMessageHandler(nullptr);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    vetrolog::shell::exitFatally(std::string("Vetrolog stopped: ") + error.what());
  } catch (...) {
    vetrolog::shell::exitFatally("Vetrolog stopped: an unknown error");
  }
}
