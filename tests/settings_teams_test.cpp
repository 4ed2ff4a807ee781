// The Teams sub-page against a fake Microsoft identity platform and Graph on
// 127.0.0.1: the device-code sign-in with its box, its cancellation, the
// connection tests through Graph and through a calendar link.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "collect/teams/microsoft_addresses.h"
#include "core/http_client.h"
#include "core/sleep.h"
#include "core/time.h"
#include "shell/curl_transport.h"
#include "support/day_fixture.h"
#include "support/fake_microsoft.h"
#include "support/fake_service.h"
#include "support/ics_fixtures.h"
#include "support/memory_secret_store.h"
#include "support/shown_page.h"
#include "ui/settings/settings_page.h"

namespace vetrolog::ui::settings {
namespace {

using namespace std::chrono_literals;

// Runs the Teams sub-page with real HTTP requests to fake servers, from the click to the text
// shown. SetUp points the two address variables at the fakes, installs the curl transport and a
// shortened sleeper, and then builds the page. A test renders the sub-page, clicks, and runs the
// loop until the expected text appears, scripting the fake's answers to the polls in between. The
// transport, the sleeper and the variables belong to the whole process, so TearDown clears them
// again.
class TeamsSubPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // setenv copies the name and the value, so the temporary strings may end with the call.
    setenv(std::string(collect::teams::kMicrosoftAuthorityUrlVariable).c_str(),
           identity.url().c_str(), 1);
    setenv(std::string(collect::teams::kGraphUrlVariable).c_str(), graph.url().c_str(), 1);
    // The first figure is how long the code lasts: long enough here that no test runs into it by
    // accident, and 0 where the expiry itself is tested.
    identity.setDevice(900, 1);
    core::setTransport(shell::curlTransport());
    // The poll interval passes quickly, and a stop still ends it.
    core::setSleeper([](std::int64_t, std::stop_token stop) {
      // At most ten naps of 2 ms, so about 20 ms whatever pause was asked for; a stop is noticed
      // after the nap in progress.
      for (int i = 0; i < 10 && !stop.stop_requested(); ++i) std::this_thread::sleep_for(2ms);
    });
    app.context.secrets = secrets;
    app.context.openUrl = [this](const std::string& url) { opened.push_back(url); };
    app.context.settings.set("teams.client_id", "app-1");
    app.context.settings.set("teams.tenant", "contoso");
    page = std::make_unique<SettingsPage>(app.context);
  }
  void TearDown() override {
    // The page goes first, while the sleeper, the transport and the addresses it works with are
    // still in place.
    page.reset();
    core::setSleeper({});
    core::setTransport({});
    unsetenv(std::string(collect::teams::kMicrosoftAuthorityUrlVariable).c_str());
    unsetenv(std::string(collect::teams::kGraphUrlVariable).c_str());
  }

  void render(const std::string& id) {
    auto done = std::make_shared<bool>(false);
    page->load(id, [this, done](PageLoad loaded) {
      *done = true;
      loaded.render(app.view, "app");
    });
    EXPECT_TRUE(app.loop.runUntil([done] { return *done; }, 10s));
  }
  // Does not wait for the outcome, so a test can check the text shown right after the click and
  // then wait for the one that follows.
  void click(const std::string& action, std::map<std::string, std::string> data = {}) {
    page->handle(ActionEvent{.action = action, .data = std::move(data)});
  }
  std::string authResult() { return shown.text("teams-auth-result").value_or("(none)"); }
  // Waits for the exact text and gives false after ten seconds; the tests assert on it, as their
  // later steps depend on that state.
  bool waitForAuthResult(const std::string& text) {
    return app.loop.runUntil([&] { return authResult() == text; }, 10s);
  }
  bool waitForTestResult(const std::string& text) {
    return app.loop.runUntil([&] { return shown.text("test-result-teams") == text; }, 10s);
  }

  using Poll = test::FakeIdentityPlatform::Poll;
  // The same tenant and client ID as SetUp puts into the settings; the two have to agree for the
  // sign-in to work.
  test::FakeIdentityPlatform identity{"contoso", "app-1"};
  test::FakeGraph graph;
  test::DayContext app;
  std::shared_ptr<test::MemorySecretStore> secrets = std::make_shared<test::MemorySecretStore>();
  std::vector<std::string> opened;
  std::unique_ptr<SettingsPage> page;
  test::ShownPage shown{app.view};
};

TEST_F(TeamsSubPageTest, SignsInWithTheDeviceCodeAndThenReadsTheCalendarThroughGraph) {
  render("teams");
  // With a client ID set, the connection test goes through Graph and needs a sign-in, so at this
  // point it has to fail.
  click("test-connection", {{"source", "teams"}});
  ASSERT_TRUE(waitForTestResult("Not signed in to Microsoft. Sign in from the settings page."));
  EXPECT_TRUE(shown.hasClass("test-result-teams", "failed"));

  click("teams-sign-in");
  // Shown before the loop has run again, so the click itself sets it and not the answer.
  EXPECT_EQ(authResult(), "Asking Microsoft for a code\u2026");
  ASSERT_TRUE(waitForAuthResult("Waiting for the sign-in\u2026"));
  EXPECT_EQ(shown.text("teams-code"), test::FakeIdentityPlatform::kUserCode);
  EXPECT_EQ(shown.attribute("teams-device", "hidden"), std::nullopt);
  click("teams-open");
  EXPECT_EQ(opened, std::vector<std::string>{"https://microsoft.com/devicelogin"});
  EXPECT_EQ(identity.requests(identity.devicePath()).size(), 1u);

  // Until now the fake has answered the polls as pending; the next one brings the token.
  identity.scriptPolls({Poll::success});
  ASSERT_TRUE(waitForAuthResult("Signed in. Teams meetings will now be collected."));
  EXPECT_TRUE(shown.hasClass("teams-auth-result", "ok"));
  EXPECT_EQ(shown.attribute("teams-device", "hidden"), "");
  EXPECT_EQ(shown.text("teams-sign-in"), "Sign in again");
  EXPECT_EQ(shown.text("teams-sign-out"), "Sign out");
  EXPECT_TRUE(secrets->read("teams.oauth_token").has_value());

  // Graph accepts the token that the identity fake handed out, so a pass shows that the stored
  // sign-in was really used.
  graph.acceptToken(identity.accessToken());
  click("test-connection", {{"source", "teams"}});
  ASSERT_TRUE(waitForTestResult("Calendar readable through Microsoft Graph."));
  const auto asked = graph.requests();
  ASSERT_EQ(asked.size(), 1u);
  // The window starts at midnight UTC of the current day, and one event is all that is asked for,
  // since the test needs to know that the calendar can be read and not what is in it.
  const std::string today = core::formatDay(core::Instant::now());
  EXPECT_EQ(asked[0].param("startDateTime"), today + "T00:00:00.000Z");
  EXPECT_EQ(asked[0].param("$top"), "1");

  click("teams-sign-out");
  ASSERT_TRUE(waitForAuthResult("Not signed in."));
  EXPECT_EQ(shown.text("teams-sign-in"), "Sign in to Microsoft");
  EXPECT_EQ(shown.text("teams-sign-out"), std::nullopt);
  // Signing out removes the token from the store, so a later load cannot find it.
  EXPECT_FALSE(secrets->read("teams.oauth_token").has_value());
}

TEST_F(TeamsSubPageTest, ASignInEndsWithItsMessageWhenCancelledDeclinedOrExpired) {
  struct Case {
    std::string name;
    // Run once the page is waiting for the user, so each case ends a sign-in that is truly under
    // way.
    std::function<void()> end;
    std::string message;
  };
  const std::vector<Case> cases{
      {"cancel", [&] { click("teams-cancel"); }, "Sign-in cancelled."},
      {"decline", [&] { identity.scriptPolls({Poll::declined}); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    render("teams");
    click("teams-sign-in");
    ASSERT_TRUE(waitForAuthResult("Waiting for the sign-in\u2026"));
    c.end();
    app.loop.runUntil([&] { return authResult() != "Waiting for the sign-in\u2026"; }, 10s);
    // An empty message in the table means that the wording is left open: the page just has to stop
    // waiting and show a failure.
    if (c.message.empty()) {
      EXPECT_NE(authResult(), "Waiting for the sign-in\u2026");
    } else {
      EXPECT_EQ(authResult(), c.message);
    }
    EXPECT_TRUE(shown.hasClass("teams-auth-result", "failed"));
    EXPECT_EQ(shown.attribute("teams-device", "hidden"), "");
    EXPECT_FALSE(secrets->read("teams.oauth_token").has_value());
    // Back to pending, or the next sign-in would be declined before its waiting text could be
    // seen.
    identity.scriptPolls({Poll::pending});
  }

  // A code that runs out before the user is done.
  identity.setDevice(0, 1);
  render("teams");
  click("teams-sign-in");
  ASSERT_TRUE(waitForAuthResult("The device code expired before the sign-in was completed."));
  EXPECT_EQ(shown.attribute("teams-device", "hidden"), "");
}

TEST_F(TeamsSubPageTest, LeavingTheSubPageCancelsTheSignIn) {
  render("teams");
  click("teams-sign-in");
  ASSERT_TRUE(waitForAuthResult("Waiting for the sign-in\u2026"));
  render("github");
  // The polling stops: no more token requests come.
  app.loop.runUntil([] { return false; }, 400ms);
  const std::size_t polls = identity.requests(identity.tokenPath()).size();
  // Polling that went on would now succeed and store a token. At about 20 ms a pause, the 150 ms
  // below leave room for several polls.
  identity.scriptPolls({Poll::success});
  app.loop.runUntil([] { return false; }, 150ms);
  EXPECT_EQ(identity.requests(identity.tokenPath()).size(), polls);
  render("teams");
  EXPECT_EQ(authResult(), "Not signed in.");
  EXPECT_FALSE(secrets->read("teams.oauth_token").has_value());
}

TEST_F(TeamsSubPageTest, TheCalendarLinkTestCountsTheTeamsMeetingsOfTheLastThirtyDays) {
  // Without a client ID the connection test uses the calendar link instead of Graph.
  app.context.settings.set("teams.client_id", "");
  const core::Instant now = core::Instant::now();
  const auto at = [](const core::Instant& when) {
    return when.toUtc().format("yyyyMMdd'T'HHmmss'Z'");
  };
  // Builds the lines of one half-hour event; extra adds the location that marks it as a Teams
  // meeting, or a status.
  const auto meeting = [&](const std::string& uid, const core::Instant& start,
                           const std::string& extra) {
    return "UID:" + uid + "\nSUMMARY:Sync " + uid + "\nDTSTART:" + at(start) +
           "\nDTEND:" + at(start + 30min) + extra;
  };
  const std::string teams = "\nLOCATION:Microsoft Teams Meeting";
  // Two of the four count: "recent" from 3 days ago and "cancelled" from 5, as a cancelled meeting
  // is still counted. "old" lies 40 days back, outside the 30, and "not-teams" has no Teams
  // location.
  const std::string calendar = test::icsCalendar({
      meeting("recent", now - 24h * 3, teams),
      meeting("cancelled", now - 24h * 5, teams + "\nSTATUS:CANCELLED"),
      meeting("old", now - 24h * 40, teams),
      meeting("not-teams", now - 24h * 2, ""),
  });
  // Declared after the calendar text, which its route reads by reference, so the server is gone
  // before the text is.
  test::FakeService ics;
  ics.route(
      "ics", "GET", "/owa/calendar/*/calendar.ics",
      [&](const httplib::Request&, httplib::Response& response,
          const test::FakeService::PathArgs&) { response.set_content(calendar, "text/calendar"); });
  app.context.settings.set("teams.ics_url", ics.url() + "/owa/calendar/abc/calendar.ics");
  render("teams");
  click("test-connection", {{"source", "teams"}});
  ASSERT_TRUE(waitForTestResult("Calendar readable: 2 Teams meeting(s) in the last 30 days."))
      << shown.text("test-result-teams").value_or("");
  EXPECT_EQ(ics.requests("ics").at(0).header("Accept"), "text/calendar, */*");

  // A sign-in page in place of the calendar fails the test, tried once.
  ics.enqueue("ics", test::FakeAnswer(200, "<html>Sign in</html>", "text/html"));
  click("test-connection", {{"source", "teams"}});
  app.loop.runUntil([&] { return shown.hasClass("test-result-teams", "failed"); }, 10s);
  EXPECT_TRUE(shown.hasClass("test-result-teams", "failed"));
  // One request for each of the two tests: a page that is no calendar is not asked for again.
  EXPECT_EQ(ics.requestCount("ics"), 2);
}

}  // namespace
}  // namespace vetrolog::ui::settings
