#include "support/day_window_app.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/json.h"
#include "store/migrations.h"

namespace vetrolog::test {

namespace fs = std::filesystem;

PrivateDisplay::PrivateDisplay(int width, int height) {
  // Xvfb picks a free display and names it on the descriptor given.
  server_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0",
                               fmt::format("{}x{}x24", width, height), "-nolisten", "tcp"});
  const std::optional<std::string> number =
      server_->waitForLine([](const std::string& line) { return RE2::FullMatch(line, R"(\d+)"); },
                           std::chrono::seconds(10));
  if (!number) throw std::runtime_error("Xvfb did not start: " + server_->standardError());
  name_ = ":" + *number;
}

DayWindowApp::DayWindowApp(const std::function<void(store::Database&)>& seed,
                           const EnvironmentChanges& extra)
    : database_(dir_.path() / "config" / "com.vetrolog.desktop" / "vetrolog.db") {
  fs::create_directories(database_.parent_path());
  {
    store::Database db = store::Database::open(database_);
    store::runMigrations(db);
    db.execute(
        "INSERT INTO settings (key, value) VALUES ('timezone', 'UTC'), ('day_start', '00:00')");
    if (seed) seed(db);
  }
  EnvironmentChanges environment = userDirsUnder(dir_.path());
  for (const auto& [name, value] : extra) environment[name] = value;
  if (const auto display = extra.find("DISPLAY"); display != extra.end()) {
    display_.insert(*display);
  }
  server_ = std::make_unique<WebDriverServer>(environment);
  session_ = std::make_unique<WebDriverSession>(*server_, VETROLOG_BINARY);
}

DayWindowApp::~DayWindowApp() {
  session_.reset();
  // The web processes outlive the program briefly, in the server's group.
  for (int i = 0; i < 500 && processGroupMembers(server_->pid()).size() > 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

store::Database DayWindowApp::openDatabase() const {
  return store::Database::open(database_);
}

void DayWindowApp::showDay(const std::string& route, const std::string& date) {
  // The page shown may be of the date already (the program opens on its
  // stand-up day), and a new route shows it anew: wait for the new page,
  // whose elements are the ones to find, not for the one it replaces.
  page().execute(
      "const shown = document.querySelector('#app h1');"
      "if (shown && location.hash !== arguments[0]) shown.dataset.replaced = '';"
      "window.location.hash = arguments[0];",
      core::Json::array({route}));
  page().waitFor("return document.querySelector(" +
                 core::Json("#app h1[data-date=\"" + date + "\"]:not([data-replaced])").dump() +
                 ") !== null;");
}

void DayWindowApp::screenshotWindow(const fs::path& file) const {
  std::string pids = " ";
  for (const pid_t pid : descendantsOf(server_->pid())) pids += std::to_string(pid) + " ";
  std::istringstream tree(runChild({"xwininfo", "-root", "-tree"}, display_).output);
  std::string line;
  while (std::getline(tree, line)) {
    std::string id;
    if (!RE2::PartialMatch(line, R"(^\s*(0x[0-9a-f]+) "Vetrolog")", &id)) continue;
    std::string pid;
    if (!RE2::PartialMatch(runChild({"xprop", "-id", id, "_NET_WM_PID"}, display_).output,
                           R"(= (\d+))", &pid) ||
        pids.find(" " + pid + " ") == std::string::npos) {
      continue;
    }
    // GTK names its hidden helper windows (the one that holds a text
    // selection, say) after the program too.
    if (runChild({"xwininfo", "-id", id}, display_).output.find("IsViewable") ==
        std::string::npos) {
      continue;
    }
    const ChildResult shot = runChild({"import", "-window", id, file.string()}, display_);
    if (shot.exitCode != 0) throw std::runtime_error("import failed: " + shot.output);
    return;
  }
  throw std::runtime_error("the program's window was not found");
}

fs::path testArtifactsDir() {
  const fs::path dir = fs::path(VETROLOG_BINARY).parent_path() / "test-artifacts";
  fs::create_directories(dir);
  return dir;
}

}  // namespace vetrolog::test
