// The stand-up of the terminal command is the text that the window's Copy
// puts on the clipboard, for the same day of the same database.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/app_process.h"
#include "support/child_process.h"
#include "support/day_fixture.h"
#include "support/day_window_app.h"
#include "support/x_clipboard.h"

namespace vetrolog::test {
namespace {

using namespace std::chrono_literals;

TEST(StandupCommand, PrintsExactlyWhatCopyPutsOnTheClipboard) {
  const PrivateDisplay display;
  DayWindowApp app([](store::Database& db) { seedFixtureDay(db); }, {{"DISPLAY", display.name()}});
  app.showDay("#/?date=2025-10-03", "2025-10-03");
  WebDriverSession& page = app.page();
  page.click(page.findElement("#copy-summary"));
  page.waitFor("return document.getElementById('copy-summary').textContent === 'Copied';");
  const std::optional<std::string> copied = readClipboardText(display.name());
  ASSERT_TRUE(copied);
  ASSERT_FALSE(copied->empty());

  EnvironmentChanges environment = userDirsUnder(app.home());
  environment["DISPLAY"] = std::nullopt;
  ChildProcess command({VETROLOG_BINARY, "standup", "2025-10-03"}, environment);
  ASSERT_EQ(command.waitForExit(20s), 0) << command.standardError();
  EXPECT_EQ(command.standardOutput(), *copied + (copied->ends_with('\n') ? "" : "\n"));
}

}  // namespace
}  // namespace vetrolog::test
