// The day page of a busy day: 1,000 events of every source (runs of pushes
// among them) on 50 tickets. Prints, best of several runs, the time to build
// the page model from the database and the time to build its markup; then,
// in the real program under WebDriver (needs a display: run it through
// scripts/with-test-session), the time from a route change to the first
// frame painted after the page arrived.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/json.h"
#include "core/time.h"
#include "store/database.h"
#include "store/migrations.h"
#include "support/day_fixture.h"
#include "support/day_window_app.h"
#include "support/temp_dir.h"
#include "ui/day_page_markup.h"
#include "ui/day_page_model.h"

namespace {

using namespace vetrolog;
using Clock = std::chrono::steady_clock;

constexpr int kEvents = 1000;
constexpr int kTickets = 50;
constexpr int kRuns = 7;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string timeOf(int i) {
  const int seconds = 6 * 3600 + i * 60;  // from 06:00, one a minute
  return fmt::format("2025-10-03 {:02}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, 0);
}

void seedBusyDay(store::Database& db) {
  db.transaction([&] {
    for (int i = 0; i < kEvents; ++i) {
      const std::string ticket = fmt::format("KOMB-{}", i / 20 % kTickets + 1);
      const std::string at = timeOf(i);
      switch (i % 10) {
        case 0:
        case 1:
        case 2:
        case 3:  // a run of four pushes to the ticket's branch
          test::seedEvent(db, test::gitlabPush(at, ticket + "-work", i % 4, "grp/app", ticket));
          break;
        case 4:
          test::seedEvent(db, {.source = "github",
                               .type = "commit",
                               .at = at,
                               .title = fmt::format("feat(billing): {} step {}", ticket, i),
                               .project = "org/app",
                               .ref = ticket,
                               .url = fmt::format("https://github.example/org/app/commit/{}", i)});
          break;
        case 5:
          test::seedEvent(db, {.source = "gitlab",
                               .type = i % 20 == 5 ? "mr_opened" : "review",
                               .at = at,
                               .title = fmt::format("!{} {} Add export", i, ticket),
                               .project = "grp/app",
                               .ref = ticket,
                               .detail = "approved"});
          break;
        case 6:
          test::seedEvent(db, {.source = "jira",
                               .type = "transition",
                               .at = at,
                               .title = "Add export",
                               .project = "KOMB",
                               .ref = ticket,
                               .detail = "To Do \u2192 In Progress"});
          break;
        case 7:
          test::seedEvent(db, {.source = "jira",
                               .type = "update",
                               .at = at,
                               .title = "Add export",
                               .project = "KOMB",
                               .ref = ticket,
                               .detail = "Changed: summary, Sprint"});
          break;
        case 8:
          test::seedEvent(db, {.source = "teams",
                               .type = "meeting",
                               .at = at,
                               .end = timeOf(i + 1),
                               .title = fmt::format("Planning <{}> & review", i)});
          break;
        default:
          test::seedEvent(db, {.source = "manual",
                               .type = "note",
                               .at = at,
                               .title = fmt::format("Note on {}", ticket),
                               .ref = ticket,
                               .detail = "Talked about the \"export\" format"});
      }
    }
    for (int t = 1; t <= kTickets; ++t) {
      db.execute("INSERT INTO tickets (key, summary, fetched_at) VALUES (?, ?, ?)",
                 {fmt::format("KOMB-{}", t), fmt::format("Export of report {}", t),
                  "2025-10-03 20:00:00"});
    }
  });
}

// Sets the route and answers, once the page of `date` is in the document,
// after two animation frames: the first runs before the page is painted, the
// second after it.
constexpr const char* kTimedRoute = R"(
  const [hash, date, done] = arguments;
  const start = performance.now();
  const shown = () => document.querySelector(`#app h1[data-date="${date}"]`) !== null;
  const observer = new MutationObserver(() => {
    if (!shown()) return;
    observer.disconnect();
    const arrived = performance.now() - start;
    requestAnimationFrame(() =>
        requestAnimationFrame(() => done([arrived, performance.now() - start])));
  });
  observer.observe(document.getElementById('app'), {childList: true, subtree: true});
  location.hash = hash;
)";

// Milliseconds from the route change until the page is in the document, and
// until it is painted.
struct RouteTimes {
  double arrived = 0;
  double painted = 0;
};

RouteTimes timedRoute(test::WebDriverSession& page, const std::string& date) {
  const core::Json times =
      page.executeAsync(kTimedRoute, core::Json::array({"#/?date=" + date, date}));
  return {times.at(0).get<double>(), times.at(1).get<double>()};
}

std::string summary(std::vector<RouteTimes> times) {
  const auto median = [&](double RouteTimes::*field) {
    std::vector<double> values;
    for (const RouteTimes& t : times) values.push_back(t.*field);
    std::sort(values.begin(), values.end());
    return fmt::format("{:.1f} / {:.1f} ms", values.front(), values[values.size() / 2]);
  };
  return fmt::format("in the document {}, painted {}", median(&RouteTimes::arrived),
                     median(&RouteTimes::painted));
}

void benchWindow() {
  if (!std::getenv("DISPLAY")) {
    fmt::print("real window: skipped, no display (run through scripts/with-test-session)\n");
    return;
  }
  test::DayWindowApp app([](store::Database& db) { seedBusyDay(db); });
  test::WebDriverSession& page = app.page();
  app.showDay("#/?date=2025-10-01", "2025-10-01");
  std::vector<RouteTimes> busy;
  std::vector<RouteTimes> quiet;
  for (int run = 0; run < kRuns; ++run) {
    busy.push_back(timedRoute(page, "2025-10-03"));
    quiet.push_back(timedRoute(page, run % 2 ? "2025-10-01" : "2025-10-02"));
  }
  fmt::print("real window, from a route change, best / median of {} runs:\n", kRuns);
  fmt::print("  day of {} events:  {}\n", kEvents, summary(busy));
  fmt::print("  day without events: {}\n", summary(quiet));
}

}  // namespace

int main() {
  const auto now = core::fromStoredTime("2025-10-06 12:00:00").toSystemTime();
  core::setClock([now] { return now; });

  test::TempDir dir;
  store::Database db = store::Database::open(dir.path() / "vetrolog.db");
  store::runMigrations(db);
  seedBusyDay(db);
  store::Settings settings;
  settings.set("timezone", "Europe/Paris");
  settings.set("day_start", "04:00");
  settings.set("jira.url", "https://jira.example");

  const ui::DayRoute route{"2025-10-03", std::nullopt, false};
  double modelBest = 1e9;
  double markupBest = 1e9;
  std::size_t rows = 0;
  std::size_t bytes = 0;
  for (int run = 0; run < kRuns; ++run) {
    const auto modelStart = Clock::now();
    const ui::DayPageModel model = ui::buildDayPageModel(db, settings, route);
    modelBest = std::min(modelBest, millisecondsSince(modelStart));

    const auto markupStart = Clock::now();
    const ui::SafeHtml markup = ui::dayPageMarkup(
        model,
        {.anySourceConfigured = true, .jobStatus = "Automatic collection off.", .standup = {}});
    markupBest = std::min(markupBest, millisecondsSince(markupStart));
    rows = model.rows.size();
    bytes = markup.str().size();
  }
  fmt::print("day page of {} events ({} rows, {} tickets, {} KiB of markup), best of {} runs:\n",
             kEvents, rows, kTickets, bytes / 1024, kRuns);
  fmt::print("  model from the database: {:.2f} ms\n", modelBest);
  fmt::print("  markup:                  {:.2f} ms\n", markupBest);
  core::setClock({});

  try {
    benchWindow();
  } catch (const std::exception& error) {
    fmt::print("real window: failed: {}\n", error.what());
    return 1;
  }
  return 0;
}
