// The real program in a real window under the test session's X server, driven
// through WebKitWebDriver.

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "core/json.h"
#include "store/database.h"
#include "store/migrations.h"
#include "support/child_process.h"
#include "support/sent_messages.h"
#include "support/temp_dir.h"
#include "support/webdriver.h"

namespace vetrolog::test {
namespace {

namespace fs = std::filesystem;
using core::Json;

// A file that does not exist reads as empty text. The wait for the fake browser relies on this,
// since its record appears only with the first address.
std::string readText(const fs::path& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stream is a temporary, so the file is flushed and closed when the statement ends, and a
// caller can change its permissions or start a program that reads it straight away.
void writeText(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// Directories of its own for one program: configuration, data, cache, state.
// Web links and ftp links go to a fake browser that notes each address it is
// given in `opened`.
class AppHome {
 public:
  AppHome() {
    const fs::path browser = dir_.path() / "fake-browser";
    // Each call appends a line instead of replacing the file, so an address opened twice, or one
    // that should not have been opened, shows up in the comparison of the whole text.
    writeText(browser, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened().string() + "'\n");
    fs::permissions(browser, fs::perms::owner_all);
    writeText(dir_.path() / "data" / "applications" / "vetrolog-test-browser.desktop",
              "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + browser.string() +
                  " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;"
                  "x-scheme-handler/ftp;\nNoDisplay=true\n");
    // Binds the three schemes to the desktop entry above, by its file name. Because ftp is bound
    // too, an ftp link that wrongly left the page would be recorded and not just vanish.
    writeText(config() / "mimeapps.list",
              "[Default Applications]\n"
              "x-scheme-handler/http=vetrolog-test-browser.desktop\n"
              "x-scheme-handler/https=vetrolog-test-browser.desktop\n"
              "x-scheme-handler/ftp=vetrolog-test-browser.desktop\n");
  }

  fs::path config() const { return dir_.path() / "config"; }
  fs::path opened() const { return dir_.path() / "opened.txt"; }
  // The folder name must match the one the program appends to its configuration directory, as the
  // tests open this database and block this very path.
  fs::path database() const { return config() / "com.vetrolog.desktop" / "vetrolog.db"; }

  EnvironmentChanges environment() const { return userDirsUnder(dir_.path()); }

  const fs::path& path() const { return dir_.path(); }

 private:
  // Removed with the home, so the home has to outlive the program that uses it. The tests declare
  // it before RunningApp, which makes it the last to be destroyed.
  TempDir dir_;
};

// The program under WebDriver, started with the home's environment plus `extra`.
struct RunningApp {
  RunningApp(const AppHome& home, const EnvironmentChanges& extra = {}) {
    EnvironmentChanges environment = home.environment();
    // Assigning by name lets a value in `extra` replace one of the same name from the home.
    for (const auto& [name, value] : extra) environment[name] = value;
    server = std::make_unique<WebDriverServer>(environment);
    session = std::make_unique<WebDriverSession>(*server, VETROLOG_BINARY);
  }
  // Ending the session closes the window; the program and its web processes
  // then finish on their own, writing what they keep, before the server goes.
  ~RunningApp() {
    // The session needs a live server to be ended, so it goes first, and the server is kept until
    // the wait below is over.
    session.reset();
    // The web processes outlive the program briefly, in the server's group.
    for (int i = 0; i < 500 && processGroupMembers(server->pid()).size() > 1; ++i) {
      // The group counts the server itself, so the wait ends when one member is left. It gives up
      // after 500 rounds of 10 ms, about 5 seconds, so a stuck process cannot hang the tests.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  std::unique_ptr<WebDriverServer> server;
  std::unique_ptr<WebDriverSession> session;
};

constexpr const char* MAIN_TEXT = "return document.getElementById('app').textContent";

// The recorded messages of one type (after waiting for at least `count`).
Json sentOfType(WebDriverSession& session, const std::string& type, int count = 1) {
  // Reads `window.__sent`, so CAPTURE_SENT_MESSAGES must have run in the page first. The result
  // holds all messages of the type recorded so far, not just `count` of them; a comparison with an
  // exact array therefore also catches surplus ones. Dumping the type as JSON yields a quoted and
  // escaped script string.
  return session.waitFor("const m = window.__sent.filter((e) => e.type === " + Json(type).dump() +
                         "); return m.length >= " + std::to_string(count) + " ? m : null;");
}

// A scratch area of the page for markup that only the test puts there.
void showPlayground(WebDriverSession& session, const std::string& markup) {
  // The div is created once and then reused, so a second call replaces the earlier markup. The
  // markup goes in through the page's own `html` command, and as a script argument, which spares
  // it any quoting.
  session.execute(
      "let p = document.getElementById('playground');"
      "if (!p) { p = document.createElement('div'); p.id = 'playground'; document.body.append(p); }"
      "window.__vetrolog.apply({type: 'html', id: 'playground', html: arguments[0]});",
      Json::array({markup}));
}

// "NAME = value" lines of xprop for the program's own top-level window.
std::string windowProperties(pid_t driver) {
  // Lists all windows of the X server, keeps those titled "Vetrolog", and asks xprop about each
  // until one belongs to a process descended from `driver`. The caller may have to ask again, as
  // the properties can arrive late.
  const ChildResult tree = runChild({"xwininfo", "-root", "-tree"}, {});
  std::istringstream lines(tree.output);
  std::string line;
  // Each id has a space on both sides, so that the search below matches whole numbers: " 12 " is
  // not found in " 123 ", while a bare "12" would be.
  const std::string pids = [&] {
    std::string text;
    for (const pid_t pid : descendantsOf(driver)) text += " " + std::to_string(pid) + " ";
    return text;
  }();
  while (std::getline(lines, line)) {
    std::string id;
    if (!RE2::PartialMatch(line, R"(^\s*(0x[0-9a-f]+) "Vetrolog")", &id)) continue;
    const ChildResult props = runChild({"xprop", "-id", id}, {});
    std::string pid;
    // The title alone could belong to another copy of the program, so the process id must match
    // too. A window whose size hints are not set yet is passed over, because the caller goes on to
    // check the minimum size.
    if (RE2::PartialMatch(props.output, R"(_NET_WM_PID\(CARDINAL\) = (\d+))", &pid) &&
        pids.find(" " + pid + " ") != std::string::npos &&
        props.output.find("WM_NORMAL_HINTS") != std::string::npos) {
      // The xwininfo line is put in front because it carries the geometry, such as "1280x860",
      // which the caller looks for in the same text.
      return line + "\n" + props.output;
    }
  }
  // Empty means no window qualifies yet.
  return {};
}

// Whether the page names today or yesterday (the day an empty log opens on),
// as "Today"/"Yesterday", "2025-10-03" or "3 October 2025", in UTC or here.
bool namesTodayOrYesterday(const std::string& text) {
  if (text.find("Today") != std::string::npos || text.find("Yesterday") != std::string::npos) {
    return true;
  }
  const std::time_t now = std::time(nullptr);
  // The day before is accepted as well, which also covers midnight passing between the rendering
  // of the page and this check.
  for (const std::time_t when : {now, now - 24 * 3600}) {
    std::tm utc{};
    std::tm local{};
    gmtime_r(&when, &utc);
    localtime_r(&when, &local);
    // The two calendars can differ: 23:30 on 3 October in UTC is already 4 October in a zone two
    // hours ahead.
    for (const std::tm* day : {&utc, &local}) {
      char iso[16];
      char longForm[64];
      std::strftime(iso, sizeof iso, "%Y-%m-%d", day);
      std::strftime(longForm, sizeof longForm, "%B %Y", day);
      // The day number is joined by hand because strftime's %d would pad it, giving "03 October
      // 2025" where the page has "3 October 2025".
      const std::string spelled = std::to_string(day->tm_mday) + " " + longForm;
      if (text.find(iso) != std::string::npos || text.find(spelled) != std::string::npos) {
        return true;
      }
    }
  }
  return false;
}

TEST(Window, OpensTheMainWindowAndRendersTheDayPageThroughTheBridge) {
  AppHome home;
  RunningApp app(home);
  WebDriverSession& page = *app.session;

  // The page reached the core ("ready"), and the core rendered into the main element.
  const std::string text = page.waitFor(MAIN_TEXT).get<std::string>();
  EXPECT_NE(text.find("Vetrolog"), std::string::npos) << text;
  EXPECT_TRUE(namesTodayOrYesterday(text)) << text;
  EXPECT_EQ(text.find("could not start"), std::string::npos) << text;
  EXPECT_EQ(text.find("Something went wrong"), std::string::npos) << text;
  EXPECT_EQ(page.title(), "Vetrolog");
  EXPECT_EQ(page.url(), "vetrolog://app/index.html");

  const Json rect = page.windowRect();
  EXPECT_EQ(rect.at("width"), 1280);
  EXPECT_EQ(rect.at("height"), 860);
  // On a busy machine the X window may get its properties a moment after the
  // page has rendered.
  std::string window = windowProperties(app.server->pid());
  // Looks again every 50 ms for up to 10 seconds and stops at the first window that qualifies.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (window.empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    window = windowProperties(app.server->pid());
  }
  ASSERT_FALSE(window.empty()) << "no window of the program found";
  EXPECT_NE(window.find("1280x860"), std::string::npos) << window;
  EXPECT_NE(window.find("WM_NAME(UTF8_STRING) = \"Vetrolog\""), std::string::npos) << window;
  EXPECT_NE(window.find("WM_WINDOW_ROLE(STRING) = \"main\""), std::string::npos) << window;
  EXPECT_NE(window.find("\"com.vetrolog.desktop\""), std::string::npos) << window;
  EXPECT_NE(window.find("program specified minimum size: 720 by 480"), std::string::npos) << window;
  EXPECT_EQ(window.find("maximum size"), std::string::npos) << window;
  // Smaller than the minimum is refused.
  const Json small = page.setWindowRect(500, 300);
  // The request was 500 by 300, and both sides come back raised to the minimum of 720 by 480 that
  // the window hints announce.
  EXPECT_EQ(small.at("width"), 720);
  EXPECT_EQ(small.at("height"), 480);

  // The skeleton, in order.
  EXPECT_EQ(page.execute(R"(
    return [document.documentElement.lang, document.characterSet,
            ...[...document.body.children].map((e) => e.tagName.toLowerCase() + '#' + e.id),
            document.getElementById('update-bar').hidden,
            document.getElementById('collect-dialog').open,
            document.getElementById('manual-dialog').open,
            document.getElementById('toast').getAttribute('role')];)"),
            Json::array({"en", "UTF-8", "div#update-bar", "main#app", "dialog#collect-dialog",
                         "dialog#manual-dialog", "div#toast", true, false, false, "status"}));

  // Start-up opened and migrated the database in the configuration directory.
  store::Database db = store::Database::open(home.database());
  // Leaves out SQLite's internal tables and those whose names begin with `event_search`. The
  // number is fixed, so a migration that adds or drops a table has to change it here.
  EXPECT_EQ(db.select("SELECT COUNT(*) AS n FROM sqlite_master WHERE type = 'table' AND name NOT "
                      "LIKE 'sqlite_%' AND name NOT LIKE 'event_search%'")[0]
                .integer("n"),
            7);
  // The name filter skips the automatic indexes SQLite makes for UNIQUE and PRIMARY KEY
  // constraints, so only indexes created by name are counted.
  EXPECT_EQ(db.select("SELECT COUNT(*) AS n FROM sqlite_master WHERE type = 'index' AND name NOT "
                      "LIKE 'sqlite_%'")[0]
                .integer("n"),
            9);
  // Expects one row for each known migration. Unlike the two counts above, this one follows the
  // list by itself when a migration is added.
  EXPECT_EQ(db.select("SELECT COUNT(*) AS n FROM schema_migrations")[0].integer("n"),
            static_cast<std::int64_t>(store::MIGRATIONS.size()));
}

// One way to break start-up. The name becomes the end of the test's name, so it must be unique and
// made of letters, digits or underscores. `spoil` is a plain function pointer, so the lambdas
// given for it cannot capture anything.
struct UnusableConfig {
  const char* name;
  // Makes the configuration directory unusable inside the home's config path.
  void (*spoil)(const fs::path& config);
};

class UnusableConfigWindow : public ::testing::TestWithParam<UnusableConfig> {};

TEST_P(UnusableConfigWindow, ShowsOnlyTheStartNotice) {
  AppHome home;
  // Has to happen before the program starts, since it opens its database during start-up.
  GetParam().spoil(home.config());
  RunningApp app(home);
  WebDriverSession& page = *app.session;

  const std::string text = page.waitFor(MAIN_TEXT).get<std::string>();
  // A full match demands some text after the colon, and since the dot does not match a line break,
  // it also demands that the notice is a single line.
  EXPECT_TRUE(RE2::FullMatch(text, R"(Vetrolog could not start: \S.*)")) << text;
  // The main element must hold one paragraph and no text outside it, which rules out a
  // half-rendered day page beside the notice. The update bar stays hidden as well.
  EXPECT_EQ(page.execute("const app = document.getElementById('app');"
                         "return [app.children.length, app.firstElementChild.tagName,"
                         "  app.firstElementChild.className, app.textContent ==="
                         "  app.firstElementChild.textContent,"
                         "  document.getElementById('update-bar').hidden];"),
            Json::array({1, "P", "notice", true, true}));
}

INSTANTIATE_TEST_SUITE_P(Window, UnusableConfigWindow,
                         ::testing::Values(UnusableConfig{"AppFolderIsAFile",
                                                          [](const fs::path& config) {
                                                            // A plain file takes the place of the program's own
                                                            // folder, so the folder can be neither created nor
                                                            // entered, although its parent is fine.
                                                            fs::create_directories(config);
                                                            writeText(
                                                                config / "com.vetrolog.desktop",
                                                                "not a folder");
                                                          }},
                                           UnusableConfig{"ConfigFolderIsAFile",
                                                          [](const fs::path& config) {
                                                            // The home has already put mimeapps.list in this
                                                            // directory, so it must be removed before a file can
                                                            // take its name. Here even the parent of the
                                                            // program's folder is unusable.
                                                            fs::remove_all(config);
                                                            writeText(config, "not a folder");
                                                          }}),
                         [](const auto& info) { return std::string(info.param.name); });

// Has no `aria-checked` of its own, so a value found there later was set by the page's script and
// not by the test.
constexpr const char* THEME_SWITCH =
    R"(<button type="button" id="theme-switch" class="switch" role="switch"></button>)";

// Yields four values: the theme attribute on the root element, the stored choice, the state of the
// switch, and the background colour really in effect. The first three are null when absent; the
// colour shows which theme is applied even when no choice has been made.
constexpr const char* THEME_STATE = R"(
  let stored = null;
  try { stored = localStorage.getItem('theme'); } catch (e) {}
  const toggle = document.getElementById('theme-switch');
  return [document.documentElement.getAttribute('data-theme'), stored,
          toggle ? toggle.getAttribute('aria-checked') : null,
          getComputedStyle(document.body).backgroundColor];)";

TEST(Window, TheThemeFollowsTheSystemUntilChosenAndTheChoiceSurvivesRestarts) {
  AppHome home;
  const EnvironmentChanges darkSystem{{"GTK_THEME", "Adwaita:dark"}};
  {
    RunningApp app(home, darkSystem);
    WebDriverSession& page = *app.session;
    page.waitFor(MAIN_TEXT);
    showPlayground(page, THEME_SWITCH);
    // Nothing is chosen yet, so attribute and storage are both null, and the dark background and
    // the checked switch can only come from the system's theme.
    EXPECT_EQ(page.execute(THEME_STATE),
              Json::array({nullptr, nullptr, "true", "rgb(15, 18, 22)"}));
    // The switch was on, so this click chooses light: it sets the attribute and stores the choice.
    // The end of the block then closes the program, and the next one starts with the same home.
    page.click(page.findElement("#theme-switch"));
    EXPECT_EQ(page.execute(THEME_STATE),
              Json::array({"light", "light", "false", "rgb(246, 247, 249)"}));
  }
  {
    // Still a dark system: the stored choice wins from the first frame on.
    RunningApp app(home, darkSystem);
    WebDriverSession& page = *app.session;
    page.waitFor(MAIN_TEXT);
    showPlayground(page, THEME_SWITCH);
    EXPECT_EQ(page.execute(THEME_STATE),
              Json::array({"light", "light", "false", "rgb(246, 247, 249)"}));
    page.click(page.findElement("#theme-switch"));
    EXPECT_EQ(page.execute(THEME_STATE), Json::array({"dark", "dark", "true", "rgb(15, 18, 22)"}));
  }
  {
    // A light system: the stored dark still applies.
    RunningApp app(home);
    WebDriverSession& page = *app.session;
    page.waitFor(MAIN_TEXT);
    // The third value is null because this run puts no switch in the page.
    EXPECT_EQ(page.execute(THEME_STATE), Json::array({"dark", "dark", nullptr, "rgb(15, 18, 22)"}));
  }
}

TEST(Window, ThePageForwardsWhatTheUserDoesAndNothingElse) {
  AppHome home;
  RunningApp app(home);
  WebDriverSession& page = *app.session;
  page.waitFor(MAIN_TEXT);
  // Must come before the first interaction, as the checks below see only what is recorded from
  // here on.
  page.execute(CAPTURE_SENT_MESSAGES);
  showPlayground(page, R"(
    <button type="button" id="probe" data-action="probe" data-row-id="7">Probe</button>
    <a id="faded" href="#/elsewhere" data-action="faded" aria-disabled="true">Faded</a>
    <form id="probe-form">
      <input type="text" id="probe-text" name="q" data-kind="query">
      <input type="checkbox" id="probe-box" name="box">
      <input type="checkbox" id="probe-off" name="off">
      <button type="submit" id="probe-go">Go</button>
    </form>
    <a id="ftp" href="ftp://example.test/file">ftp</a>
    <a id="file" href="file:///etc/hostname">file</a>
    <a id="web" href="HTTPS://example.test/path?q=1"><span id="web-inner">web</span></a>)");

  page.click(page.findElement("#probe"));
  // `data-row-id` arrives under its script name `rowId`, and the action's own attribute is not
  // repeated among the data.
  EXPECT_EQ(
      sentOfType(page, "action"),
      Json::parse(R"([{"type":"action","action":"probe","data":{"rowId":"7"},"id":"probe"}])"));

  // The link is marked disabled, so the click must not be followed: the address checks further
  // down expect no "#/elsewhere" at the end.
  page.execute("document.getElementById('faded').click();");
  page.sendKeys(page.findElement("#probe-text"), "hi");
  // Two keystrokes give two messages, so the wait is for both. The last one carries the whole
  // value "hi", not just the letter added.
  const Json typed = sentOfType(page, "input", 2);
  EXPECT_EQ(typed.back(), Json::parse(R"({"type":"input","event":"input","id":"probe-text",
      "name":"q","value":"hi","form":"probe-form","data":{"kind":"query"}})"));
  page.click(page.findElement("#probe-box"));
  // Searched by id because typing in the text field has already recorded messages of the same
  // type. The value "on" is the browser's default for a checkbox without one.
  const Json box = page.waitFor(
      "return window.__sent.find((e) => e.type === 'input' && e.id === 'probe-box') ?? null");
  EXPECT_EQ(box.at("event"), "change");
  EXPECT_EQ(box.at("checked"), true);
  EXPECT_EQ(box.at("value"), "on");

  page.click(page.findElement("#probe-go"));
  // The unchecked box `off` is missing from the fields, as in an ordinary form submission, and the
  // button that was pressed is named separately.
  EXPECT_EQ(sentOfType(page, "submit"), Json::parse(R"([{"type":"submit","form":"probe-form",
      "fields":{"q":"hi","box":"on"},"submitter":"probe-go"}])"));

  // Keys from fields and while a dialog is open stay in the page.
  page.execute(R"(
    const press = (target) => target.dispatchEvent(
        new KeyboardEvent('keydown', {key: 'Home', ctrlKey: true, bubbles: true}));
    press(document.getElementById('probe-text'));
    press(document.body);
    window.__vetrolog.apply({type: 'dialog', id: 'manual-dialog', open: true});
    press(document.body);
    window.__vetrolog.apply({type: 'dialog', id: 'manual-dialog', open: false});)");
  // The close comes after all three key presses, so once it is recorded, a wrongly forwarded key
  // would be recorded too. Of the three, only the press on the body with no dialog open may appear
  // below; its target is empty.
  EXPECT_EQ(sentOfType(page, "dialogclose"),
            Json::parse(R"([{"type":"dialogclose","id":"manual-dialog"}])"));
  EXPECT_EQ(sentOfType(page, "key"), Json::parse(R"([{"type":"key","key":"Home","target":"",
      "ctrl":true,"alt":false,"shift":false,"meta":false}])"));

  // A command that names a missing element, or no known command, is reported.
  page.execute(
      "window.__vetrolog.apply({type: 'html', id: 'nope', html: ''});"
      "window.__vetrolog.apply('{\"type\":\"explode\"}');");
  // The first command was given as an object and the second as JSON text, so both forms of `apply`
  // are covered. Each failure becomes a message and does not stop the script.
  EXPECT_EQ(sentOfType(page, "error", 2),
            Json::parse(R"([{"type":"error","message":"#nope is missing from the page"},
                            {"type":"error","message":"unknown page command \"explode\""}])"));

  // Only web links leave, through the core; the page itself never navigates away.
  page.click(page.findElement("#ftp"));
  page.click(page.findElement("#file"));
  page.execute("location.href = 'https://example.test/direct';");
  // The click lands on the span inside the link, so the page has to find the enclosing link by
  // itself.
  page.click(page.findElement("#web-inner"));
  // The message keeps the address as written, with "HTTPS" in capitals; the fake browser receives
  // it with a lower-case scheme. The ftp and file links and the scripted navigation leave no
  // message.
  EXPECT_EQ(sentOfType(page, "link"),
            Json::parse(R"([{"type":"link","href":"HTTPS://example.test/path?q=1"}])"));
  EXPECT_EQ(page.url(), "vetrolog://app/index.html");
  EXPECT_EQ(page.execute("return window.__sent.length > 0"), true);  // still the same page
  // The browser is started outside the page, so its record is polled for up to 200 times 25 ms, 5
  // seconds in all.
  for (int i = 0; i < 200 && readText(home.opened()).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_EQ(readText(home.opened()), "https://example.test/path?q=1\n");
  EXPECT_EQ(page.url(), "vetrolog://app/index.html");
}

TEST(Window, TheNoticeLineShowsOneNoticeAtATimeForThreeAndAHalfSeconds) {
  AppHome home;
  RunningApp app(home);
  WebDriverSession& page = *app.session;
  page.waitFor(MAIN_TEXT);
  // The page's timers are recorded instead of waited for.
  const Json state = page.execute(R"(
    const timers = [];
    const cleared = [];
    window.setTimeout = (run, ms) => { timers.push({run, ms}); return timers.length; };
    window.clearTimeout = (id) => cleared.push(id);
    const toast = document.getElementById('toast');
    const seen = () => [toast.textContent, toast.className];
    window.__vetrolog.apply({type: 'toast', message: 'Could not save', info: false});
    const first = seen();
    window.__vetrolog.apply({type: 'toast', message: 'Settings saved.', info: true});
    const second = seen();
    timers[timers.length - 1].run();
    const style = getComputedStyle(toast);
    return [first, second, seen(), timers.map((t) => t.ms), cleared.includes(1),
            style.position, style.bottom, style.pointerEvents];)");
  // The stubbed setTimeout numbers timers from 1, so a cleared 1 proves that the second notice
  // cancelled the first one's timer. Running the second timer by hand removes only `show`: text
  // and `info` stay. As it all happens in one script, no other page code can add a timer in
  // between.
  EXPECT_EQ(state, Json::parse(R"([["Could not save", "toast show"],
      ["Settings saved.", "toast show info"], ["Settings saved.", "toast info"],
      [3500, 3500], true, "fixed", "16px", "none"])"));
}

TEST(Window, ThePageLoadsOnlyTheEmbeddedAssetsUnderItsPolicy) {
  AppHome home;
  RunningApp app(home);
  WebDriverSession& page = *app.session;
  page.waitFor(MAIN_TEXT);
  // WebDriver passes its completion callback as the last argument, and the script ends when that
  // is called. The build hash in asset names is replaced by "HASH" to keep the expected list
  // stable; "favicon-32x32" is untouched, as it lacks sixteen hex digits in a row.
  const Json answers = page.executeAsync(R"(
    const done = arguments[arguments.length - 1];
    const paths = ['/index.html', '/theme.js', '/logo.png', '/favicon.ico', '/favicon-32x32.png',
        '/favicon-16x16.png', document.querySelector('script[type=module]').getAttribute('src'),
        document.querySelector('link[rel=stylesheet]').getAttribute('href'),
        '/assets/runtime.js', '/missing', '/'];
    const violations = [];
    document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
    const inline = document.createElement('script');
    inline.textContent = 'window.__inlineRan = true;';
    document.head.append(inline);
    Promise.all(paths.map((path) => fetch(path).then(
        (r) => [path.replace(/-[0-9a-f]{16}/, '-HASH'), r.status,
                (r.headers.get('content-type') || '').split(';')[0],
                r.headers.get('content-security-policy')])))
      .then((results) => done([results, window.__inlineRan ?? false, violations]));)");
  // Only the page itself carries the policy. An asset without its hash and the bare "/" are both
  // 404, so names must match exactly. The inline script did not run, and its one violation is
  // reported as `script-src-elem` although the policy names only `default-src`, which scripts fall
  // back to.
  EXPECT_EQ(answers, Json::parse(R"([[
      ["/index.html", 200, "text/html",
       "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'"],
      ["/theme.js", 200, "text/javascript", null],
      ["/logo.png", 200, "image/png", null],
      ["/favicon.ico", 200, "image/x-icon", null],
      ["/favicon-32x32.png", 200, "image/png", null],
      ["/favicon-16x16.png", 200, "image/png", null],
      ["/assets/runtime-HASH.js", 200, "text/javascript", null],
      ["/assets/style-HASH.css", 200, "text/css", null],
      ["/assets/runtime.js", 404, "text/plain", null],
      ["/missing", 404, "text/plain", null],
      ["/", 404, "text/plain", null]],
    false, ["script-src-elem"]])"));
}

TEST(Window, WithoutADisplayTheProgramStopsWithStatus101) {
  TempDir state;
  // Both display variables are removed, since either one could give the program a screen. The
  // state directory points to a temporary one, so that the run keeps its state out of the user's
  // own.
  const ChildResult result =
      runChild({VETROLOG_BINARY}, {{"DISPLAY", std::nullopt},
                                   {"WAYLAND_DISPLAY", std::nullopt},
                                   {"XDG_STATE_HOME", state.path().string()}});
  EXPECT_EQ(result.exitCode, 101);
  EXPECT_NE(result.output.find("the display cannot be opened"), std::string::npos) << result.output;
}

}  // namespace
}  // namespace vetrolog::test
