// Vetrolog's native process: the window, the web view that shows the page,
// the bridge between the page and the application core, and the platform
// services the core uses.

#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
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
#include "core/log.h"
#include "core/memory.h"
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
#include "shell/rendering_mode.h"
#include "shell/restart.h"
#include "shell/secret_service.h"
#include "shell/updater_setup.h"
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
  const shell::UpdaterSetup updates = shell::updaterSetup(shell::runningProgram());
  for (const std::string& line : updates.overrides) core::logInfo(line);
  platform.updater = shell::makeUpdater(updates);
  platform.configDir = shell::appConfigDir();
  platform.version = shell::APP_VERSION;
  return platform;
}

// Ctrl+C (or a TERM) asks a terminal command to stop at its next request;
// a second one ends the program at once. Libraries start threads before
// main, so the signals cannot be blocked everywhere: the handler only writes
// the signal to a pipe, and a thread of its own reads it and asks for the stop.
int stopSignalPipe[2] = {-1, -1};

extern "C" void onStopSignal(int signal) {
  const auto number = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t written = write(stopSignalPipe[1], &number, 1);
}

std::stop_token stopOnSignals(std::stop_source& source) {
  if (pipe2(stopSignalPipe, O_CLOEXEC) != 0) return source.get_token();
  struct sigaction action = {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // Detached: it waits until the process ends.
  std::thread([source]() mutable {
    unsigned char signal = 0;
    for (;;) {
      const ssize_t count = read(stopSignalPipe[0], &signal, 1);
      if (count < 0 && errno == EINTR) continue;
      if (count != 1) return;
      if (source.stop_requested()) std::_Exit(128 + signal);
      source.request_stop();
    }
  }).detach();
  return source.get_token();
}

int runCommand(const std::vector<std::string>& arguments) {
  std::stop_source stop;
  const std::stop_token stopped = stopOnSignals(stop);
  const app::commands::CommandPlatform platform{
      .transport = shell::curlTransport(),
      .secrets = std::make_shared<shell::SecretServiceStore>(),
      .configDir = shell::appConfigDir(),
      .version = shell::APP_VERSION,
      .stop = stopped,
  };
  return app::commands::runCommandLine(arguments, platform, std::cout, std::cerr);
}

int run(int argc, char** argv) {
  // A restart runs the program again with exactly what it was given.
  const std::vector<std::string> arguments(argv, argv + argc);
  // A terminal command needs no display and opens no window.
  if (app::commands::isCommandLine(arguments)) return runCommand(arguments);
  const Options options = readOptions(argc, argv);
  core::keepMemoryBetweenRenders();
  shell::chooseRenderingMode();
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
