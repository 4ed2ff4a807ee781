// The day page of busy days: events of every source (runs of pushes among
// them) on 50 tickets. Prints, best of several runs, the time to build the
// page model from the database and the time to build its markup, for days of
// 100, 1,000 and 5,000 events, and for the day of 1,000 events whose events
// each carry 500 KB of `raw` beside the same day with small `raw`. Then, in
// the real program under WebDriver (needs a display: run it through
// scripts/with-test-session), the time from a route change to the first
// frame painted after the page arrived, and to the frame painted once every
// row of the day is in the document (rows away from the view are light
// then: a block of them is one element that holds their text, a line a row,
// made whole as it comes near the view; a row counts once its text is in,
// whole or light, so that find-in-page sees it), the time
// to paint a jump of the window into the largest day once that is done, the
// time to paint an empty day after each busy day (also after one read halfway
// down), beside after an empty day and after a short day that fills the
// window, and the frames while scrolling the day of 1,000 events with and
// without compositing.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "bench_figures.h"
#include "core/clock.h"
#include "core/helper_thread.h"
#include "core/json.h"
#include "core/memory.h"
#include "core/time.h"
#include "store/database.h"
#include "store/migrations.h"
#include "support/day_fixture.h"
#include "support/day_rows.h"
#include "support/day_window_app.h"
#include "support/temp_dir.h"
#include "ui/day_page_markup.h"
#include "ui/day_page_model.h"
#include "ui/digest_inputs_cache.h"

namespace {

using namespace vetrolog;
using Clock = std::chrono::steady_clock;

constexpr int kTickets = 50;
constexpr int kRuns = 7;
constexpr std::size_t kLargeRawBytes = 500 * 1024;

// A busy day of each size, on its own date.
struct BusyDay {
  const char* date;
  int events;
};
constexpr BusyDay kDays[] = {{"2025-10-01", 100}, {"2025-10-02", 1000}, {"2025-09-30", 5000}};
constexpr BusyDay kThousand = kDays[1];
constexpr const char* kEmptyDay = "2025-09-29";
// A day of one window's rows, in a month of its own: leaving it for the empty
// day repaints the whole window, as leaving a busy day does, where a change
// from one empty day to another repaints only the top of it.
constexpr BusyDay kShortDay = {"2025-08-14", 40};

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// From 06:00 on, spread evenly over the sixteen hours that follow.
std::string timeOf(const char* date, int i, int count) {
  const int seconds = 6 * 3600 + static_cast<int>(static_cast<long long>(i) * 16 * 3600 / count);
  return fmt::format("{} {:02}:{:02}:{:02}", date, seconds / 3600, seconds / 60 % 60, seconds % 60);
}

// What a source keeps beside the fields the page reads: a long description,
// a list of commits, an invitation's body.
core::Json withBulk(core::Json raw, std::size_t bytes) {
  if (bytes == 0) return raw;
  raw["body"] = {{"contentType", "html"}, {"content", std::string(bytes, 'x')}};
  return raw;
}

void seedBusyDay(store::Database& db, const BusyDay& day, std::size_t rawBytes = 0) {
  db.transaction([&] {
    for (int i = 0; i < day.events; ++i) {
      const std::string ticket = fmt::format("KOMB-{}", i / 20 % kTickets + 1);
      const std::string at = timeOf(day.date, i, day.events);
      test::SeedEvent event;
      switch (i % 10) {
        case 0:
        case 1:
        case 2:
        case 3:  // a run of four pushes to the ticket's branch
          event = test::gitlabPush(at, ticket + "-work", i % 4, "grp/app", ticket);
          break;
        case 4:
          event = {.source = "github",
                   .type = "commit",
                   .at = at,
                   .title = fmt::format("feat(billing): {} step {}", ticket, i),
                   .project = "org/app",
                   .ref = ticket,
                   .url = fmt::format("https://github.example/org/app/commit/{}", i)};
          break;
        case 5:
          event = {.source = "gitlab",
                   .type = i % 20 == 5 ? "mr_opened" : "review",
                   .at = at,
                   .title = fmt::format("!{} {} Add export", i, ticket),
                   .project = "grp/app",
                   .ref = ticket,
                   .detail = "approved"};
          break;
        case 6:
          event = {.source = "jira",
                   .type = "transition",
                   .at = at,
                   .title = "Add export",
                   .project = "KOMB",
                   .ref = ticket,
                   .detail = "To Do \u2192 In Progress"};
          break;
        case 7:
          event = {.source = "jira",
                   .type = "update",
                   .at = at,
                   .title = "Add export",
                   .project = "KOMB",
                   .ref = ticket,
                   .detail = "Changed: summary, Sprint",
                   .raw = {{"items", {{{"field", "summary"}}, {{"field", "Sprint"}}}}}};
          break;
        case 8:
          event = {.source = "teams",
                   .type = "meeting",
                   .at = at,
                   .end = timeOf(day.date, i + 1, day.events),
                   .title = fmt::format("Planning <{}> & review", i)};
          break;
        default:
          event = {.source = "manual",
                   .type = "note",
                   .at = at,
                   .title = fmt::format("Note on {}", ticket),
                   .ref = ticket,
                   .detail = "Talked about the \"export\" format"};
      }
      if (event.source != "manual") event.raw = withBulk(std::move(event.raw), rawBytes);
      test::seedEvent(db, event);
    }
    for (int t = 1; t <= kTickets; ++t) {
      db.execute("INSERT OR REPLACE INTO tickets (key, summary, fetched_at) VALUES (?, ?, ?)",
                 {fmt::format("KOMB-{}", t), fmt::format("Export of report {}", t),
                  "2025-10-03 20:00:00"});
    }
  });
}

void seedAllDays(store::Database& db) {
  for (const BusyDay& day : kDays) seedBusyDay(db, day);
}

store::Settings benchSettings() {
  store::Settings settings;
  settings.set("timezone", "UTC");
  settings.set("day_start", "00:00");
  settings.set("jira.url", "https://jira.example");
  return settings;
}

struct BuildTimes {
  double model = 1e9;
  double markup = 1e9;
  std::size_t rows = 0;
  std::size_t bytes = 0;
  double total() const { return model + markup; }
};

// As the day page renders: what the digest reads beyond the day is kept from
// one render to the next while the database is unchanged. With `historyAnew`
// every render reads it again, as the first render after a write does.
BuildTimes timeBuild(store::Database& db, const char* date, bool historyAnew = false) {
  const store::Settings settings = benchSettings();
  const ui::DayRoute route{date, std::nullopt, false};
  BuildTimes best;
  ui::DigestInputsCache history;
  // Kept from one render to the next, as the day page keeps it.
  core::HelperThread helper;
  for (int run = 0; run < kRuns; ++run) {
    if (historyAnew) history = {};
    const auto modelStart = Clock::now();
    const ui::DayPageModel model = ui::buildDayPageModel(db, settings, route, history, helper);
    best.model = std::min(best.model, millisecondsSince(modelStart));

    const auto markupStart = Clock::now();
    const ui::SafeHtml markup = ui::dayPageMarkup(
        model,
        {.anySourceConfigured = true, .jobStatus = "Automatic collection off.", .standup = {}});
    const std::optional<ui::SafeHtml> later = ui::laterRowsMarkup(model, helper);
    best.markup = std::min(best.markup, millisecondsSince(markupStart));
    best.rows = model.rows.size();
    best.bytes = markup.str().size() + (later ? later->str().size() : 0);
  }
  return best;
}

void benchBuild(bench::BenchFigures& figures) {
  test::TempDir dir;
  store::Database db = store::Database::open(dir.path() / "vetrolog.db");
  store::runMigrations(db);
  seedAllDays(db);
  // The same days, but the events of the day of 1,000 carry long raw texts.
  store::Database large = store::Database::open(dir.path() / "large.db");
  store::runMigrations(large);
  for (const BusyDay& day : kDays) {
    seedBusyDay(large, day, day.date == kThousand.date ? kLargeRawBytes : 0);
  }

  fmt::print("day page model and markup, best of {} runs:\n", kRuns);
  for (const BusyDay& day : kDays) {
    const BuildTimes times = timeBuild(db, day.date);
    fmt::print("  {:>5} events ({:>4} rows, {:>5} KiB): model {:6.2f} ms, markup {:6.2f} ms\n",
               day.events, times.rows, times.bytes / 1024, times.model, times.markup);
    figures.add(fmt::format("day page model + markup, {} events", day.events),
                fmt::format("{:.2f} ms", times.total()));
  }
  const BuildTimes anew = timeBuild(db, kThousand.date, true);
  fmt::print(
      "  {:>5} events, the digest's history read anew: model {:6.2f} ms, markup {:6.2f} ms\n",
      kThousand.events, anew.model, anew.markup);
  figures.add(
      fmt::format("day page model + markup, {} events, history read anew", kThousand.events),
      fmt::format("{:.2f} ms", anew.total()));
  // Interleaved, so that both days see the same machine.
  BuildTimes small, big;
  for (int round = 0; round < 3; ++round) {
    const BuildTimes s = timeBuild(db, kThousand.date);
    const BuildTimes b = timeBuild(large, kThousand.date);
    small.model = std::min(small.model, s.model);
    small.markup = std::min(small.markup, s.markup);
    big.model = std::min(big.model, b.model);
    big.markup = std::min(big.markup, b.markup);
  }
  const double ratio = big.total() / small.total();
  fmt::print("  1000 events with {} KB of raw each: {:.2f} ms against {:.2f} ms, ratio {:.2f}\n",
             kLargeRawBytes / 1024, big.total(), small.total(), ratio);
  figures.add("day page with 500 KB raw per event / small raw", fmt::format("{:.2f}", ratio));
}

// Sets the route and answers with milliseconds from the route change until
// the page of `date` is in the document, until its first frame is painted,
// and until the frame painted once `rows` rows are in the document, whole
// rows and the lines of light blocks (and nothing else). A frame callback runs
// before that frame is painted; the callback of the next frame runs after it.
const std::string kTimedRoute = std::string(R"(
  const [hash, date, rows, done] = arguments;
  const start = performance.now();
  const shown = () => document.querySelector(`#app h1[data-date="${date}"]`) !== null;
  const count = () => )") + test::kDayRowCount +
                                R"(;
  const afterPaint = (then) => requestAnimationFrame(() => requestAnimationFrame(then));
  let arrived = 0, painted = 0, whole = 0;
  const finish = () => { if (painted && whole) done([arrived, painted, whole]); };
  const watchRows = () => {
    if (count() >= rows) {
      afterPaint(() => { whole = performance.now() - start; finish(); });
      return;
    }
    requestAnimationFrame(watchRows);
  };
  const observer = new MutationObserver(() => {
    if (!shown()) return;
    observer.disconnect();
    arrived = performance.now() - start;
    afterPaint(() => { painted = performance.now() - start; finish(); });
    watchRows();
  });
  observer.observe(document.getElementById('app'), {childList: true, subtree: true});
  location.hash = hash;
)";

struct RouteTimes {
  double arrived = 0;
  double painted = 0;
  double whole = 0;
};

RouteTimes timedRoute(test::WebDriverSession& page, const std::string& date, std::size_t rows) {
  const core::Json times = page.executeAsync(
      kTimedRoute, core::Json::array({"#/?date=" + date, date, std::max<std::size_t>(rows, 1)}));
  return {times.at(0).get<double>(), times.at(1).get<double>(), times.at(2).get<double>()};
}

// Once every row of the day is in, moves the window to `where` (0 the top,
// 1 the end) at once, as the scroll bar dragged there does, and answers with
// the milliseconds until that frame is painted and whether it showed a block
// of rows that were not yet whole (light rows of their text alone).
constexpr const char* kTimedJump = R"(
  const [where, done] = arguments;
  const page = document.scrollingElement;
  const lightInView = () =>
    [...document.querySelectorAll('#day-rows .more-rows.light')].some((block) => {
      const box = block.getBoundingClientRect();
      return box.bottom > 0 && box.top < innerHeight;
    });
  requestAnimationFrame(() => requestAnimationFrame(() => {
    const start = performance.now();
    window.scrollTo(0, where * (page.scrollHeight - innerHeight));
    // The frame's scrolling is done before its callbacks; the next frame's
    // callbacks run once it is painted.
    requestAnimationFrame(() => {
      const light = lightInView();
      requestAnimationFrame(() => done([performance.now() - start, light]));
    });
  }));
)";

struct JumpTimes {
  double painted = 0;
  bool light = false;
};

JumpTimes timedJump(test::WebDriverSession& page, double where) {
  const core::Json times = page.executeAsync(kTimedJump, core::Json::array({where}));
  return {times.at(0).get<double>(), times.at(1).get<bool>()};
}

// Moves the window halfway down the page and waits a moment there, as a
// reader does before going on: what the page does after a jump of the window
// (the rows near it made whole) is done by then.
constexpr const char* kHalfwayDown = R"(
  const done = arguments[0];
  window.scrollTo(0, (document.scrollingElement.scrollHeight - innerHeight) / 2);
  requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 300)));
)";

double medianOf(std::vector<RouteTimes> times, double RouteTimes::*field) {
  std::vector<double> values;
  for (const RouteTimes& t : times) values.push_back(t.*field);
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Scrolls the whole document from the top to the bottom, `step` pixels a
// frame, as a quick wheel does, and answers with the time between frames.
constexpr const char* kScrollThrough = R"(
  const [step, done] = arguments;
  const scroller = document.scrollingElement;
  scroller.scrollTop = 0;
  const frames = [];
  let last = 0;
  const tick = (now) => {
    if (last) frames.push(now - last);
    last = now;
    if (scroller.scrollTop + innerHeight >= scroller.scrollHeight - 1) return done(frames);
    scroller.scrollTop += step;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(() => requestAnimationFrame(tick));
)";

struct ScrollTimes {
  std::size_t frames = 0;
  double median = 0;
  double slowest95 = 0;  // 95th percentile
  double slowest = 0;
};

ScrollTimes scrollThrough(test::WebDriverSession& page) {
  const core::Json answer = page.executeAsync(kScrollThrough, core::Json::array({60}));
  std::vector<double> frames;
  for (const core::Json& frame : answer) frames.push_back(frame.get<double>());
  if (frames.empty()) return {};
  std::sort(frames.begin(), frames.end());
  return {frames.size(), frames[frames.size() / 2], frames[frames.size() * 95 / 100],
          frames.back()};
}

// Scrolling the day of 1,000 events, once every row is in, in both rendering
// modes. At 60 frames a second a frame takes 16.7 ms.
void benchScrolling(bench::BenchFigures& figures, std::size_t rows) {
  fmt::print("scrolling the day of {} events ({} rows), 60 px a frame, three times each:\n",
             kThousand.events, rows);
  struct Mode {
    const char* name;
    const char* disableCompositing;
  };
  for (const Mode mode : {Mode{"compositing", "0"}, Mode{"no compositing", "1"}}) {
    test::DayWindowApp app([](store::Database& db) { seedAllDays(db); },
                           {{"WEBKIT_DISABLE_COMPOSITING_MODE", mode.disableCompositing}});
    test::WebDriverSession& page = app.page();
    app.showDay(std::string("#/?date=") + kEmptyDay, kEmptyDay);
    timedRoute(page, kThousand.date, rows);
    std::vector<ScrollTimes> runs;
    for (int run = 0; run < 3; ++run) runs.push_back(scrollThrough(page));
    std::sort(runs.begin(), runs.end(),
              [](const ScrollTimes& a, const ScrollTimes& b) { return a.slowest95 < b.slowest95; });
    const ScrollTimes& middle = runs[1];
    fmt::print(
        "  {:<15} {} frames: median {:.1f} ms, 95th percentile {:.1f} ms, slowest {:.1f} ms\n",
        mode.name, middle.frames, middle.median, middle.slowest95, middle.slowest);
    figures.add(fmt::format("scrolling {} events, frame median / 95th percentile, {}",
                            kThousand.events, mode.name),
                fmt::format("{:.1f} ms / {:.1f} ms", middle.median, middle.slowest95));
  }
}

void benchWindow(bench::BenchFigures& figures) {
  if (!std::getenv("DISPLAY")) {
    fmt::print("real window: skipped, no display (run through scripts/with-test-session)\n");
    return;
  }
  // Row counts as the model folds them.
  std::vector<std::size_t> rows;
  {
    test::TempDir dir;
    store::Database db = store::Database::open(dir.path() / "rows.db");
    store::runMigrations(db);
    seedAllDays(db);
    for (const BusyDay& day : kDays) {
      rows.push_back(
          ui::buildDayPageModel(db, benchSettings(), ui::DayRoute{day.date, std::nullopt, false})
              .rows.size());
    }
  }
  test::DayWindowApp app([](store::Database& db) {
    seedAllDays(db);
    seedBusyDay(db, kShortDay);
  });
  test::WebDriverSession& page = app.page();
  app.showDay(std::string("#/?date=") + kEmptyDay, kEmptyDay);
  std::vector<std::vector<RouteTimes>> busy(std::size(kDays));
  std::vector<RouteTimes> emptyAfterBusy, emptyAfterEmpty, emptyAfterRead, emptyAfterShort;
  for (int run = 0; run < kRuns; ++run) {
    for (std::size_t d = 0; d < std::size(kDays); ++d) {
      busy[d].push_back(timedRoute(page, kDays[d].date, rows[d]));
      // Leaving a long day for an empty one, beside going from one empty day to another.
      emptyAfterBusy.push_back(timedRoute(page, kEmptyDay, 1));
      timedRoute(page, "2025-09-28", 1);
      emptyAfterEmpty.push_back(timedRoute(page, kEmptyDay, 1));
      // The same from halfway down the day, where a reader leaves it, and from
      // a short day whose rows fill the window.
      timedRoute(page, kDays[d].date, rows[d]);
      page.executeAsync(kHalfwayDown);
      emptyAfterRead.push_back(timedRoute(page, kEmptyDay, 1));
      timedRoute(page, kShortDay.date, 1);
      emptyAfterShort.push_back(timedRoute(page, kEmptyDay, 1));
    }
  }
  fmt::print("real window, from a route change, median of {} runs:\n", kRuns);
  for (std::size_t d = 0; d < std::size(kDays); ++d) {
    const double first = medianOf(busy[d], &RouteTimes::painted);
    const double whole = medianOf(busy[d], &RouteTimes::whole);
    fmt::print(
        "  {:>5} events ({:>4} rows): in the document {:6.1f} ms, first paint {:6.1f} ms, "
        "every row painted {:6.1f} ms\n",
        kDays[d].events, rows[d], medianOf(busy[d], &RouteTimes::arrived), first, whole);
    figures.add(fmt::format("day page first paint / full paint, {} events", kDays[d].events),
                fmt::format("{:.0f} ms / {:.0f} ms", first, whole));
  }
  // What the frames after the full paint still hold for the reader: a jump
  // into the day shown afresh, to its middle and to its end.
  const BusyDay& largest = kDays[std::size(kDays) - 1];
  std::vector<double> toMiddle, toEnd;
  int lightFrames = 0;
  for (int run = 0; run < kRuns; ++run) {
    for (const double where : {0.5, 1.0}) {
      // From another day: the window shows the empty day already.
      timedRoute(page, "2025-09-28", 1);
      timedRoute(page, largest.date, rows.back());
      const JumpTimes jump = timedJump(page, where);
      (where < 1 ? toMiddle : toEnd).push_back(jump.painted);
      lightFrames += jump.light ? 1 : 0;
    }
  }
  std::sort(toMiddle.begin(), toMiddle.end());
  std::sort(toEnd.begin(), toEnd.end());
  const double middle = toMiddle[toMiddle.size() / 2];
  const double end = toEnd[toEnd.size() / 2];
  fmt::print(
      "  {:>5} events, every row in, the window moved at once to the middle / to the end: "
      "painted {:.1f} / {:.1f} ms; frames that showed rows not yet whole: {} of {}\n",
      largest.events, middle, end, lightFrames, 2 * kRuns);
  figures.add(
      fmt::format("day page {} events, jump to the middle / to the end, painted", largest.events),
      fmt::format("{:.0f} ms / {:.0f} ms", middle, end));
  const double afterBusy = medianOf(emptyAfterBusy, &RouteTimes::painted);
  const double afterEmpty = medianOf(emptyAfterEmpty, &RouteTimes::painted);
  fmt::print("  empty day after a busy one: painted {:.1f} ms; after an empty one {:.1f} ms\n",
             afterBusy, afterEmpty);
  figures.add("empty day painted after a busy day / after an empty day",
              fmt::format("{:.0f} ms / {:.0f} ms", afterBusy, afterEmpty));
  const double afterRead = medianOf(emptyAfterRead, &RouteTimes::painted);
  const double afterShort = medianOf(emptyAfterShort, &RouteTimes::painted);
  fmt::print(
      "  empty day after a busy one read halfway down: painted {:.1f} ms; after a short day "
      "that fills the window {:.1f} ms\n",
      afterRead, afterShort);
  figures.add("empty day painted after a busy day read halfway / after a short day",
              fmt::format("{:.0f} ms / {:.0f} ms", afterRead, afterShort));
  benchScrolling(figures, rows[1]);
}

}  // namespace

int main() {
  // As the program's window does: the renders measured here are its renders.
  core::keepMemoryBetweenRenders();
  const auto now = core::fromStoredTime("2025-10-06 12:00:00").toSystemTime();
  core::setClock([now] { return now; });
  bench::BenchFigures figures("day page");
  try {
    benchBuild(figures);
    core::setClock({});
    benchWindow(figures);
  } catch (const std::exception& error) {
    fmt::print("day page bench failed: {}\n", error.what());
    return 1;
  }
  return 0;
}
