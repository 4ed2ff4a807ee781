// Teams meetings from a published calendar, collected in the real program and
// window through WebDriver, from a fake calendar host on 127.0.0.1. The link
// is set up through the settings code: it goes to the test session's Secret
// Service, under a scope of this test's own.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "core/json.h"
#include "shell/secret_service.h"
#include "store/database.h"
#include "store/migrations.h"
#include "store/settings.h"
#include "support/app_process.h"
#include "support/child_process.h"
#include "support/fake_http.h"
#include "support/ics_fixtures.h"
#include "support/temp_dir.h"
#include "support/webdriver.h"

namespace vetrolog::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::Json;

constexpr const char* kCalendarPath =
    "/owa/calendar/5f1c0e2a@example.com/9e107d9d372bb6826bd81d3542a419d6/calendar.ics";
constexpr const char* kJoinLink =
    "https://teams.microsoft.com/l/meetup-join/19%3ameeting_ZTJlMmU%40thread.v2/0?context=%7b%7d";
constexpr const char* kPersonalLink = "https://teams.live.com/meet/9388215577312?p=Zx4d";

// The week of Monday 10 June 2024 as Outlook publishes it: a daily stand-up
// at 09:00 Berlin time (07:00 UTC) whose Wednesday moved to the afternoon and
// whose Thursday was cancelled, a retro on Friday, a lunch without Teams.
std::string publishedWeek() {
  const std::string teams =
      "LOCATION:Microsoft Teams Meeting\nDESCRIPTION:Microsoft Teams "
      "meeting\\nClick here to join the meeting<" +
      std::string(kJoinLink) + ">\\n";
  return icsCalendar(
      {"UID:daily-standup\nSUMMARY:Daily stand-up\n"
       "DTSTART;TZID=W. Europe Standard Time:20240610T090000\n"
       "DTEND;TZID=W. Europe Standard Time:20240610T091500\nRRULE:FREQ=DAILY;COUNT=5\n" +
           teams + "X-MICROSOFT-CDO-ALLDAYEVENT:FALSE",
       "UID:daily-standup\nRECURRENCE-ID;TZID=W. Europe Standard Time:20240612T090000\n"
       "SUMMARY:Stand-up moved to the afternoon\n"
       "DTSTART;TZID=W. Europe Standard Time:20240612T150000\n"
       "DTEND;TZID=W. Europe Standard Time:20240612T151500\n" +
           teams,
       "UID:daily-standup\nRECURRENCE-ID;TZID=W. Europe Standard Time:20240613T090000\n"
       "SUMMARY:Canceled: Daily stand-up\nSTATUS:CANCELLED\n"
       "DTSTART;TZID=W. Europe Standard Time:20240613T090000\n"
       "DTEND;TZID=W. Europe Standard Time:20240613T091500\n" +
           teams,
       "UID:retro\nSUMMARY:KOMB-7 retro\nDTSTART:20240614T140000Z\nDTEND:20240614T150000Z\n"
       "LOCATION:\nDESCRIPTION:Join: " +
           std::string(kPersonalLink),
       "UID:lunch\nSUMMARY:Lunch in the canteen\nDTSTART:20240611T110000Z\n"
       "DTEND:20240611T120000Z\nLOCATION:Canteen"},
      vtimezone("W. Europe Standard Time", "+0100", "+0200"));
}

// The program in a home of its own with the calendar link in its settings
// (UTC, no automatic collection).
class CalendarApp {
 public:
  explicit CalendarApp(const std::string& icsUrl)
      : scope_("com.vetrolog.desktop.test-teams-" + std::to_string(::getpid())) {
    const fs::path config = dir_.path() / "config";
    fs::create_directories(config / "com.vetrolog.desktop");
    {
      store::Database db = store::Database::open(config / "com.vetrolog.desktop" / "vetrolog.db");
      store::runMigrations(db);
      shell::SecretServiceStore secrets(scope_);
      store::Settings settings = store::defaultSettings();
      settings.set("timezone", "UTC");
      settings.set("auto_collect_minutes", "0");
      settings.set("jira.project_keys", "KOMB");
      settings.set("teams.ics_url", icsUrl);
      store::saveSettings(db, secrets, settings);
    }
    EnvironmentChanges environment = userDirsUnder(dir_.path());
    environment["VETROLOG_SECRET_SCOPE"] = scope_;
    server_ = std::make_unique<WebDriverServer>(environment);
    session_ = std::make_unique<WebDriverSession>(*server_, VETROLOG_BINARY);
  }
  ~CalendarApp() {
    session_.reset();
    for (int i = 0; i < 500 && processGroupMembers(server_->pid()).size() > 1; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    try {
      shell::SecretServiceStore(scope_).remove("teams.ics_url");
    } catch (const std::exception&) {
    }
  }

  WebDriverSession& page() { return *session_; }

  void showDay(const std::string& date) {
    page().execute("window.location.hash = arguments[0];", Json::array({"#/?date=" + date}));
    page().waitFor("return document.querySelector('#app h1[data-date=\"" + date +
                   "\"]') !== null;");
  }

  // "{time} {title} {link or -}" of every row of the day shown.
  std::vector<std::string> rows() {
    const Json rows = page().execute(
        "return [...document.querySelectorAll('#day-table tbody tr')]"
        ".filter(row => row.querySelector('td.time'))"
        ".map(row => row.querySelector('td.time').textContent + ' ' +"
        " row.querySelector('td.desc').textContent + ' ' +"
        " (row.querySelector('td.desc a') ? row.querySelector('td.desc a').href : '-'));");
    return rows.get<std::vector<std::string>>();
  }

 private:
  TempDir dir_;
  std::string scope_;
  std::unique_ptr<WebDriverServer> server_;
  std::unique_ptr<WebDriverSession> session_;
};

// Picks a day in a date field as its date picker does.
void pickDate(WebDriverSession& page, const std::string& id, const std::string& day) {
  page.execute(
      "const field = document.getElementById(arguments[0]); field.value = arguments[1];"
      "field.dispatchEvent(new Event('input', {bubbles: true}));"
      "field.dispatchEvent(new Event('change', {bubbles: true}));",
      Json::array({id, day}));
}

TEST(TeamsWindow, CollectsAWeekOfMeetingsFromThePublishedCalendar) {
  FakeHttpServer calendar;
  calendar.answer("GET", kCalendarPath,
                  FakeAnswer(200, publishedWeek(), "text/calendar; charset=utf-8"));
  CalendarApp app(calendar.url(kCalendarPath));
  WebDriverSession& page = app.page();
  app.showDay("2024-06-10");
  EXPECT_THAT(app.rows(), ::testing::IsEmpty());

  page.click(page.findElement("#collect-open"));
  page.waitFor("return document.getElementById('collect-dialog').open;");
  pickDate(page, "from", "2024-06-10");
  page.click(page.findElement("#collect-range"));
  pickDate(page, "to", "2024-06-16");
  page.click(page.findElement("#collect-run"));
  page.waitFor("return document.getElementById('collect-run').textContent === 'Done';", 20s);
  const std::string output =
      page.execute("return document.getElementById('collect-output').textContent;");
  EXPECT_NE(output.find("[teams] 5 event(s) from 2024-06-10 00:00 to 2024-06-17 00:00"),
            std::string::npos)
      << output;
  EXPECT_EQ(calendar.requestCount(kCalendarPath), 1U);
  page.click(page.findElement("#collect-cancel"));
  page.waitFor("return !document.getElementById('collect-dialog').open;");

  struct Day {
    const char* date;
    std::vector<std::string> rows;
  };
  // Each row: its start, its title with the end beside it, and the join link.
  const std::string standUp = std::string(" Daily stand-up\u2192 07:15 ") + kJoinLink;
  const std::vector<Day> week = {
      {"2024-06-10", {"07:00" + standUp}},
      {"2024-06-11", {"07:00" + standUp}},
      {"2024-06-12",
       {std::string("13:00 Stand-up moved to the afternoon\u2192 13:15 ") + kJoinLink}},
      {"2024-06-13", {}},
      {"2024-06-14",
       {"07:00" + standUp, std::string("14:00 KOMB-7 retro\u2192 15:00 ") + kPersonalLink}},
  };
  for (const Day& day : week) {
    app.showDay(day.date);
    EXPECT_EQ(app.rows(), day.rows) << day.date;
  }
}

TEST(TeamsWindow, ARefusedLinkIsShownWithItsKeyBlanked) {
  // The publishing server's page for a link it no longer serves names the
  // address it was asked for.
  FakeHttpServer calendar;
  calendar.fallback([](const httplib::Request& request, httplib::Response& response) {
    response.status = 404;
    response.set_content("<p>No calendar is published at " + request.target + ".</p>", "text/html");
  });
  CalendarApp app(calendar.url(kCalendarPath));
  WebDriverSession& page = app.page();
  app.showDay("2024-06-10");
  page.click(page.findElement("#collect-open"));
  page.waitFor("return document.getElementById('collect-dialog').open;");
  pickDate(page, "from", "2024-06-10");
  page.click(page.findElement("#collect-run"));
  page.waitFor("return document.getElementById('collect-run').textContent === 'Done';", 20s);
  const std::string output =
      page.execute("return document.getElementById('collect-output').textContent;");
  EXPECT_NE(output.find("[teams] HTTP 404 from " + calendar.host() +
                        ": <p>No calendar is published at ….</p>"),
            std::string::npos)
      << output;
  EXPECT_EQ(output.find("9e107d9d372bb6826bd81d3542a419d6"), std::string::npos) << output;
}

}  // namespace
}  // namespace vetrolog::test
