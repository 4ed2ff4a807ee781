#include "collect/teams/teams_ics_collector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "collect/collection_run.h"
#include "core/http_client.h"
#include "core/time.h"
#include "shell/curl_transport.h"
#include "support/failure.h"
#include "support/fake_http.h"
#include "support/ics_fixtures.h"

namespace vetrolog::collect::teams {
namespace {

using core::Instant;
using test::failureOf;
using test::FakeAnswer;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

constexpr const char* kSeriesUid =
    "040000008200E00074C5B7101A82E00800000000D0C6F6E0B4B5DA01000000000000000010000000F5A2C8A1";
// A published link carries its secret in the path.
constexpr const char* kCalendarPath =
    "/owa/calendar/5f1c0e2a@example.com/d41d8cd98f00b204e9800998ecf8427e/calendar.ics";

Instant at(const char* text) {
  return core::parseServiceTime(text);
}

FakeAnswer calendarAnswer(std::string text) {
  return FakeAnswer(200, std::move(text), "text/calendar; charset=utf-8");
}

// "{external id} {start}-{end} {title} {url host or -} {ref or -}", times in UTC.
std::string described(const CollectedEvent& event) {
  std::string url = "-";
  if (event.url) url = core::hostOf(*event.url);
  return event.externalId.substr(event.externalId.find('|') + 1) + " " +
         event.occurredAt.toUtc().format("MM-dd HH:mm") + "-" +
         event.endedAt->toUtc().format("HH:mm") + " " + event.title + " " + url + " " +
         event.ref.value_or("-");
}

class TeamsIcsCollectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::setTransport(shell::curlTransport());
    setNow("2024-07-10T12:00:00Z");
    core::setSleeper([](std::int64_t, std::stop_token) {});
  }
  void TearDown() override {
    core::setSleeper({});
    core::setClock({});
    core::setTransport({});
  }
  static void setNow(const char* now) {
    core::setClock([now] { return at(now).toSystemTime(); });
  }

  TeamsIcsCollector collector() const {
    return TeamsIcsCollector(server.url(kCalendarPath), TicketRefFinder("KOMB"));
  }

  static std::vector<CollectedEvent> collect(TeamsIcsCollector& collector, const Instant& from,
                                             const Instant& to) {
    std::vector<CollectedEvent> events;
    collector.collect(from, to, [&](CollectedEvent event) { events.push_back(std::move(event)); },
                      {});
    return events;
  }

  test::FakeHttpServer server;
};

TEST_F(TeamsIcsCollectorTest, CollectsTheMeetingsOfSeveralWindowsFromOneDownload) {
  server.answer("GET", kCalendarPath, calendarAnswer(test::readFixture("teams/outlook_week.ics")));
  TeamsIcsCollector teams = collector();
  std::vector<std::string> lines;
  // Weekly slices, as a requested run cuts its range.
  for (const CollectWindow& slice :
       windowSlices(at("2024-06-03T00:00:00Z"), at("2024-07-08T00:00:00Z"), 7)) {
    for (const CollectedEvent& event : collect(teams, slice.start, slice.end)) {
      EXPECT_EQ(event.source, "teams");
      EXPECT_EQ(event.type, "meeting");
      lines.push_back(described(event));
    }
  }
  const std::string work = "teams.microsoft.com";
  EXPECT_THAT(
      lines,
      ElementsAre(
          "20240604T070000 06-04 07:00-07:15 Team stand-up " + work + " -",
          "20240605T043000 06-05 04:30-05:30 Vendor call - -",
          "20240606T130000 06-06 13:00-13:30 (no subject) teams.live.com -",
          "20240611T073000 06-11 07:30-08:00 KOMB-7 stand-up for the release " + work + " KOMB-7",
          "20240612T120000 06-12 12:00-12:30 Team stand-up (moved to "
          "Wednesday) " +
              work + " -",
          "20240618T073000 06-18 07:30-08:00 KOMB-7 stand-up for the release " + work + " KOMB-7",
          "20240702T070000 07-02 07:00-07:15 Team stand-up " + work + " -"));

  ASSERT_EQ(server.requestCount(kCalendarPath), 1U);
  EXPECT_EQ(server.lastRequest().header("Accept"), "text/calendar, */*");
}

TEST_F(TeamsIcsCollectorTest, EventRecordOfAnOccurrence) {
  server.answer("GET", kCalendarPath, calendarAnswer(test::readFixture("teams/outlook_week.ics")));
  TeamsIcsCollector teams = collector();
  const auto events = collect(teams, at("2024-06-04T00:00:00Z"), at("2024-06-07T00:00:00Z"));
  ASSERT_EQ(events.size(), 3U);

  const CollectedEvent& standUp = events[0];
  EXPECT_EQ(standUp.externalId, std::string(kSeriesUid) + "|20240604T070000");
  EXPECT_EQ(core::toStoredTime(standUp.occurredAt), "2024-06-04 07:00:00");
  EXPECT_EQ(core::toStoredTimeOrNull(standUp.endedAt), "2024-06-04 07:15:00");
  // The join link comes out whole although the description folds it.
  EXPECT_EQ(standUp.url,
            "https://teams.microsoft.com/l/meetup-join/"
            "19%3ameeting_NzQ2YjE1ZTgtZDM4Mi00ZjA3LWI0YzAtNmQ2ZmRiMmU1YzQ4%40thread.v2/"
            "0?context=%7b%22Tid%22%3a%2272f988bf-86f1-41af-91ab-2d7cd011db47%22%2c%22Oid%22%3a%"
            "22a1b2c3d4%22%7d");
  EXPECT_EQ(standUp.raw.json(), (core::Json{{"uid", kSeriesUid},
                                            {"summary", "Team stand-up"},
                                            {"location", "Microsoft Teams Meeting"}}));
  EXPECT_FALSE(standUp.project);
  EXPECT_FALSE(standUp.detail);

  const CollectedEvent& untitled = events[2];
  EXPECT_EQ(untitled.title, "(no subject)");
  EXPECT_EQ(untitled.raw.json(),
            (core::Json{{"uid", "040000008200E00074C5B7101A82E0080000000099AA"},
                        {"summary", "(no subject)"},
                        {"location", nullptr}}));
}

TEST_F(TeamsIcsCollectorTest, ExpandsAgainOnlyForALaterWindowEnd) {
  // A series that goes on past the fixture's month.
  server.answer("GET", kCalendarPath,
                calendarAnswer(test::icsCalendar(
                    {"UID:s\nSUMMARY:Sync\nLOCATION:Microsoft Teams Meeting\n"
                     "DTSTART:20240603T100000Z\nDURATION:PT30M\nRRULE:FREQ=WEEKLY"})));
  setNow("2024-06-10T12:00:00Z");
  TeamsIcsCollector teams = collector();
  // Reaches one day past now.
  const auto& first = teams.occurrences(at("2024-06-08T00:00:00Z"), {});
  EXPECT_EQ(first.size(), 2U);
  const auto* kept = &first;
  EXPECT_EQ(&teams.occurrences(at("2024-06-11T12:00:00Z"), {}), kept);
  EXPECT_EQ(teams.occurrences(at("2024-06-11T12:00:00Z"), {}).size(), 2U);

  // A window beyond what was expanded (a clock that moved on) expands again,
  // from the calendar already downloaded.
  const auto july = collect(teams, at("2024-07-01T00:00:00Z"), at("2024-07-08T00:00:00Z"));
  ASSERT_EQ(july.size(), 1U);
  EXPECT_EQ(july[0].externalId, "s|20240701T100000");
  EXPECT_EQ(server.requestCount(kCalendarPath), 1U);
}

TEST_F(TeamsIcsCollectorTest, FailedDownloadsNameTheHostOnly) {
  struct Case {
    const char* name;
    std::vector<FakeAnswer> answers;
    std::size_t requests;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"not published",
       {FakeAnswer(404, "Not Found", "text/plain")},
       1,
       "HTTP 404 from {host}: Not Found"},
      {"a server error, retried once",
       {FakeAnswer(503, "Busy", "text/plain")},
       2,
       "HTTP 503 from {host}: Busy"},
      {"a sign-in page instead",
       {FakeAnswer(200, "<html><body>Sign in to Outlook</body></html>", "text/html")},
       1,
       "The calendar could not be read: the text is not in iCalendar format."},
  };
  for (const Case& c : cases) {
    test::FakeHttpServer host;
    host.script("GET", kCalendarPath, c.answers);
    TeamsIcsCollector teams(host.url(kCalendarPath), TicketRefFinder(""));
    std::size_t yielded = 0;
    const std::string message = failureOf([&] {
      teams.collect(at("2024-06-03T00:00:00Z"), at("2024-06-10T00:00:00Z"),
                    [&](CollectedEvent) { ++yielded; }, {});
    });
    std::string expected = c.message;
    if (const auto at = expected.find("{host}"); at != std::string::npos) {
      expected.replace(at, 6, host.host());
    }
    EXPECT_EQ(message, expected) << c.name;
    EXPECT_EQ(message.find("calendar.ics"), std::string::npos) << c.name;
    EXPECT_EQ(message.find("d41d8cd98f00"), std::string::npos) << c.name;
    EXPECT_EQ(host.requestCount(kCalendarPath), c.requests) << c.name;
    EXPECT_EQ(yielded, 0U) << c.name;
  }
  // A retried server error that then answers is a success.
  server.script("GET", kCalendarPath,
                {FakeAnswer(502, "Bad gateway", "text/plain"),
                 calendarAnswer(test::readFixture("teams/outlook_week.ics"))});
  TeamsIcsCollector teams = collector();
  EXPECT_EQ(collect(teams, at("2024-06-03T00:00:00Z"), at("2024-06-10T00:00:00Z")).size(), 3U);
  EXPECT_EQ(server.requestCount(kCalendarPath), 2U);
}

TEST(TeamsIcs, OverlapWithTheWindow) {
  const Instant from = at("2024-06-04T09:00:00Z");
  const Instant to = at("2024-06-04T10:00:00Z");
  struct Case {
    const char* start;
    const char* end;
    bool overlaps;
  };
  const std::vector<Case> cases = {
      {"2024-06-04T08:30:00Z", "2024-06-04T09:30:00Z", true},   // ends inside
      {"2024-06-04T09:30:00Z", "2024-06-04T10:30:00Z", true},   // starts inside
      {"2024-06-04T09:00:00Z", "2024-06-04T09:00:00Z", true},   // at the start, no length
      {"2024-06-04T08:00:00Z", "2024-06-04T11:00:00Z", true},   // covers the window
      {"2024-06-04T08:00:00Z", "2024-06-04T09:00:00Z", false},  // ends at the start
      {"2024-06-04T10:00:00Z", "2024-06-04T10:30:00Z", false},  // starts at the end
      {"2024-06-04T08:00:00Z", "2024-06-04T10:00:00Z", true},   // ends at the end
      {"2024-06-04T06:00:00Z", "2024-06-04T07:00:00Z", false},
  };
  for (const Case& c : cases) {
    const Occurrence occurrence{at(c.start), at(c.end), false, std::make_shared<OccurrenceText>()};
    EXPECT_EQ(overlaps(occurrence, from, to), c.overlaps) << c.start << " " << c.end;
  }
}

TEST(TeamsIcs, LinksAndConfiguration) {
  const std::vector<std::pair<std::string, std::string>> links = {
      {"webcal://outlook.example.com/owa/calendar/a/b/calendar.ics",
       "https://outlook.example.com/owa/calendar/a/b/calendar.ics"},
      {"  WebCal://outlook.example.com/x.ics ", "https://outlook.example.com/x.ics"},
      {"https://outlook.example.com/x.ics", "https://outlook.example.com/x.ics"},
      {"http://127.0.0.1:8080/webcal://x", "http://127.0.0.1:8080/webcal://x"},
  };
  for (const auto& [link, address] : links) EXPECT_EQ(downloadAddress(link), address) << link;

  EXPECT_TRUE(TeamsIcsCollector("webcal://a/b.ics", TicketRefFinder("")).isConfigured());
  EXPECT_FALSE(TeamsIcsCollector(" \t", TicketRefFinder("")).isConfigured());
  EXPECT_EQ(TeamsIcsCollector("", TicketRefFinder("")).source(), "teams");
}

}  // namespace
}  // namespace vetrolog::collect::teams
