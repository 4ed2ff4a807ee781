#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "store/database.h"
#include "support/app_process.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/webdriver.h"

namespace vetrolog::test {

// An X server of its own (Xvfb), for a window that no other test's window
// may cover.
class PrivateDisplay {
 public:
  explicit PrivateDisplay(int width = 1400, int height = 1000);
  // ":N", for DISPLAY.
  const std::string& name() const { return name_; }

 private:
  std::unique_ptr<ChildProcess> server_;
  std::string name_;
};

// The real program under WebDriver in a home of its own, on a database
// prepared before it starts (settings: UTC, day start 00:00).
class DayWindowApp {
 public:
  // `seed` fills the migrated database before the program opens it;
  // `environment` adds to the program's environment (DISPLAY, say).
  explicit DayWindowApp(const std::function<void(store::Database&)>& seed = {},
                        const EnvironmentChanges& environment = {});
  DayWindowApp(const DayWindowApp&) = delete;
  DayWindowApp& operator=(const DayWindowApp&) = delete;
  ~DayWindowApp();

  WebDriverSession& page() { return *session_; }
  // A connection of the test's own to the program's database file.
  store::Database openDatabase() const;
  // The program's home, whose user folders the program uses (see userDirsUnder).
  const std::filesystem::path& home() const { return dir_.path(); }

  // Goes to the route and waits until the day page of `date` is shown.
  void showDay(const std::string& route, const std::string& date);

  // Writes a PNG picture of the program's window (the WebDriver screenshot
  // does not answer under Xvfb). Windows of other programs on the same
  // display may cover parts of it: use a PrivateDisplay.
  void screenshotWindow(const std::filesystem::path& file) const;

 private:
  TempDir dir_;
  std::filesystem::path database_;
  EnvironmentChanges display_;  // DISPLAY when the program has its own
  std::unique_ptr<WebDriverServer> server_;
  std::unique_ptr<WebDriverSession> session_;
};

// Where the tests leave files to look at (screenshots): test-artifacts in the
// build directory, created when missing.
std::filesystem::path testArtifactsDir();

}  // namespace vetrolog::test
