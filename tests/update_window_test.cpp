// The real program in its window, pointed at a fake update server and a test
// key through its overrides: the update bar offers the fake's version, and
// "Update and restart" downloads, verifies, installs and restarts.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "core/json.h"
#include "support/day_window_app.h"
#include "support/fake_update_server.h"
#include "support/signing_key.h"
#include "support/temp_dir.h"

namespace vetrolog::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::Json;

std::size_t occurrences(const std::string& text, const std::string& piece) {
  std::size_t count = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
    ++count;
  }
  return count;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

TEST(UpdateWindow, TheBarOffersTheUpdateAndInstallingItRestartsTheProgram) {
  FakeUpdateServer server;
  SigningKey key;
  TempDir scratch;
  const std::string package = "vetrolog 2.5.0 package " + std::string(200'000, 'x');
  const std::string notes = "<script>alert(1)</script> & \"more\"\nSecond line";
  server.publish(feedDocument(
      "v2.5.0",
      {{"linux-x86_64", server.servePackage("vetrolog_2.5.0.deb", package), key.sign(package)}},
      notes));

  // The test installer notes the file it is given, keeps a copy, and ends
  // when the test says so: the restart that follows ends the driver's session.
  const fs::path installer = scratch.path() / "installer";
  const fs::path record = scratch.path() / "installed.txt";
  const fs::path copy = scratch.path() / "installed.bytes";
  const fs::path go = scratch.path() / "go";
  writeFile(installer, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record.string() +
                           "'\ncp \"$1\" '" + copy.string() + "'\nfor i in $(seq 200); do [ -e '" +
                           go.string() + "' ] && exit 0; sleep 0.1; done\nexit 1\n");
  fs::permissions(installer, fs::perms::owner_all);

  DayWindowApp app({}, {{"VETROLOG_UPDATE_URL", server.feedUrl()},
                        {"VETROLOG_UPDATE_PUBLIC_KEY", key.publicKeyBase64()},
                        {"VETROLOG_UPDATE_INSTALLER", installer.string()}});
  WebDriverSession& page = app.page();

  const Json bar = page.waitFor(R"(
    const bar = document.getElementById('update-bar');
    if (bar.hidden || !bar.querySelector('[data-value="install"]')) return null;
    return {text: bar.querySelector('.update-text strong').textContent,
            have: bar.querySelector('.update-text .muted').textContent,
            summary: bar.querySelector('summary').textContent,
            notes: bar.querySelector('.update-notes').textContent,
            scripts: bar.querySelectorAll('script').length,
            buttons: [...bar.querySelectorAll('button')].map((b) => b.textContent)};)");
  EXPECT_EQ(bar["text"], "Vetrolog 2.5.0 is available");
  EXPECT_EQ(bar["have"], "(you have 2.4.0)");
  EXPECT_EQ(bar["summary"], "What's new");
  EXPECT_EQ(bar["notes"], notes);
  EXPECT_EQ(bar["scripts"], 0);
  EXPECT_EQ(bar["buttons"], Json::array({"Later", "Update and restart"}));
  EXPECT_EQ(server.feedRequests(), 1U);

  const fs::path log = app.home() / "state" / "vetrolog" / "vetrolog.log";
  EXPECT_EQ(occurrences(readFile(log), "the feed address is overridden by VETROLOG_UPDATE_URL"),
            1U);
  EXPECT_NE(readFile(log).find("the signing public key is overridden"), std::string::npos);

  page.click(page.findElement("#update-bar button[data-value=\"install\"]"));

  // Downloaded, verified and handed to the installer once.
  ASSERT_TRUE(
      waitUntil([&] { return fs::exists(copy) && fs::file_size(copy) == package.size(); }, 15s));
  EXPECT_EQ(readFile(copy), package);
  EXPECT_EQ(server.packageDownloads("vetrolog_2.5.0.deb"), 1U);
  const std::string installed = readFile(record);
  EXPECT_EQ(occurrences(installed, "\n"), 1U) << installed;
  EXPECT_NE(installed.find("/vetrolog_2.5.0"), std::string::npos) << installed;
  // While the package tool runs, the bar says what comes.
  EXPECT_EQ(page.waitFor("const s = document.querySelector('#update-bar .update-status');"
                         "return s && s.textContent.startsWith('Installing') && s.textContent;"),
            "Installing version 2.5.0: Vetrolog restarts in a moment.");
  EXPECT_TRUE(page.findElements("#update-bar button").empty());
  writeFile(go, "");

  // The program starts again: it logs its start and checks the feed at once.
  ASSERT_TRUE(waitUntil(
      [&] {
        return occurrences(readFile(log),
                           "the feed address is overridden by VETROLOG_UPDATE_URL") == 2;
      },
      15s))
      << readFile(log);
  ASSERT_TRUE(waitUntil([&] { return server.feedRequests() == 2; }, 15s));
  // The downloaded package does not outlive the installation.
  EXPECT_FALSE(fs::exists(installed.substr(0, installed.size() - 1)));

  // The restarted program belongs to no session: close it as the desktop
  // would, so that ending the session need not wait for it.
  for (const pid_t pid : descendantsOf(getpid())) {
    std::error_code error;
    if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) ==
        fs::path(VETROLOG_BINARY)) {
      kill(pid, SIGTERM);
    }
  }
}

}  // namespace
}  // namespace vetrolog::test
