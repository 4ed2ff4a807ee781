// Stores 100,000 and then 1,000,000 events through collectAndStore into a
// fresh file, from a collector that reads pages of GitHub's events feed as
// the real one does (a page at a time, as the events are consumed), and the
// same rows into another fresh file through one prepared single-row
// statement in one transaction, the fastest way SQLite offers. Prints the
// times, wall-clock and CPU, their ratios and the peak memory of storing.
// Every measurement runs in a child process of its own, so that its peak
// resident memory is its own.

#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_figures.h"
#include "collect/event_store.h"
#include "collect/github/github_mapping.h"
#include "core/http_response.h"
#include "core/json_helpers.h"
#include "core/json_text.h"
#include "core/service_time.h"
#include "store/database.h"
#include "store/migrations.h"
#include "support/temp_dir.h"

namespace {

using namespace vetrolog;
using Clock = std::chrono::steady_clock;

// Wall-clock and CPU seconds of a piece of work. The CPU time does not
// count waiting for a busy disk, which dominates the wall-clock time on a
// shared machine.
struct Timing {
  double wall = 0;
  double cpu = 0;
};

double cpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

class Stopwatch {
 public:
  Timing elapsed() const {
    return {std::chrono::duration<double>(Clock::now() - wall_).count(), cpuSeconds() - cpu_};
  }

 private:
  Clock::time_point wall_ = Clock::now();
  double cpu_ = cpuSeconds();
};

constexpr int kPageSize = 100;
constexpr std::int64_t kYearStart = 1'704'067'200;  // 2024-01-01 00:00:00 UTC

// Record i of the user's events feed, as GitHub sends it: a push for every
// third, a comment on an issue for the others.
void appendFeedRecord(std::string& page, int i) {
  const std::string createdAt =
      core::Instant::fromEpochSeconds(kYearStart + i * 37LL % (365LL * 86400))
          .format("yyyy-MM-dd'T'HH:mm:ss'Z'");
  const long long id = 30'000'000'000LL + i;
  const std::string_view actor =
      R"("actor":{"id":42,"login":"octo","display_login":"octo","gravatar_id":"",)"
      R"("url":"https://api.github.com/users/octo",)"
      R"("avatar_url":"https://avatars.githubusercontent.com/u/42?"},)"
      R"("repo":{"id":7,"name":"grp/app","url":"https://api.github.com/repos/grp/app"},)";
  if (i % 3 == 0) {
    fmt::format_to(std::back_inserter(page),
                   R"({{"id":"{}","type":"PushEvent",{})"
                   R"("payload":{{"repository_id":7,"push_id":{},"size":2,"distinct_size":2,)"
                   R"("ref":"refs/heads/feature/komb-{}-retries","head":"0123456789abcdef{:08x}",)"
                   R"("before":"fedcba9876543210{:08x}"}},"public":false,"created_at":"{}"}})",
                   id, actor, 9'000'000 + i, i % 500, i, i, createdAt);
  } else {
    fmt::format_to(
        std::back_inserter(page),
        R"({{"id":"{}","type":"IssueCommentEvent",{})"
        R"("payload":{{"action":"created","issue":{{"number":{},)"
        R"("title":"KOMB-{}: Fix the handling of retries in the collector",)"
        R"("html_url":"https://github.com/grp/app/issues/{}","state":"open"}},)"
        R"("comment":{{"id":{},"html_url":"https://github.com/grp/app/issues/{}#issuecomment-{}",)"
        R"("body":"Looks good to me, but please rename the variable"}}}},)"
        R"("public":false,"created_at":"{}"}})",
        id, actor, i, i % 500, i, 5'000'000 + i, i, 5'000'000 + i, createdAt);
  }
}

// Page `page` (from 0) of `count` feed records: the text of a whole answer.
std::string feedPage(int page, int count) {
  std::string text = "[";
  const int end = std::min(count, (page + 1) * kPageSize);
  for (int i = page * kPageSize; i < end; ++i) {
    if (i > page * kPageSize) text += ',';
    appendFeedRecord(text, i);
  }
  text += ']';
  return text;
}

// Reads feed pages as the GitHub collector does: each answer parsed whole,
// each record mapped, and its text kept as its raw record. Making the page
// texts, which a real collector receives, is timed apart.
class FeedCollector : public collect::Collector {
 public:
  explicit FeedCollector(int count) : count_(count) {}
  std::string source() const override { return collect::sources::kGithub; }
  bool isConfigured() const override { return true; }
  void collect(core::Instant, core::Instant, const collect::EventSink& sink,
               std::stop_token) override {
    static const collect::TicketRefFinder refs("KOMB");
    for (int page = 0; page * kPageSize < count_; ++page) {
      const Stopwatch making;
      core::HttpResponse response;
      response.status = 200;
      response.body = feedPage(page, count_);
      const Timing made = making.elapsed();
      making_.wall += made.wall;
      making_.cpu += made.cpu;
      const core::Json records = response.requireJson("GitHub");
      for (const core::JsonElement& record : core::listElements(records, response.body)) {
        const auto at = core::parseServiceTime(core::textAtOr(record.value, "created_at", ""));
        if (auto event = collect::feedEvent(record, at, refs)) sink(std::move(*event));
      }
    }
  }
  const Timing& making() const { return making_; }

 private:
  int count_;
  Timing making_{};
};

struct SqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StatementCloser {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

void check(int rc, sqlite3* db, int expected = SQLITE_OK) {
  if (rc != expected) throw std::runtime_error(sqlite3_errmsg(db));
}

store::Database freshDatabase(const std::filesystem::path& file) {
  store::Database db = store::Database::open(file);
  store::runMigrations(db);
  return db;
}

std::int64_t countRows(const std::filesystem::path& file) {
  store::Database db = store::Database::open(file);
  return db.select("SELECT COUNT(*) AS n FROM events")[0].integer("n");
}

const core::Instant kFrom = core::Instant::fromEpochSeconds(kYearStart);
const core::Instant kTo = kFrom.plusDays(366);

// collectAndStore of `count` events.
Timing storeThroughCollect(const std::filesystem::path& file, int count) {
  store::Database db = freshDatabase(file);
  FeedCollector collector(count);
  const Stopwatch watch;
  const std::size_t stored = collect::collectAndStore(db, collector, kFrom, kTo);
  Timing seconds = watch.elapsed();
  seconds.wall -= collector.making().wall;
  seconds.cpu -= collector.making().cpu;
  if (stored != static_cast<std::size_t>(count) || countRows(file) != count) {
    throw std::runtime_error("collectAndStore lost events");
  }
  return seconds;
}

// The limit: the rows made beforehand, then one prepared statement, bound
// and stepped once per row, in one transaction; the writing only.
Timing storeWithOneStatement(const std::filesystem::path& file, int count) {
  std::vector<collect::RowRecord> rows;
  rows.reserve(static_cast<std::size_t>(count));
  FeedCollector(count).collect(
      kFrom, kTo,
      [&](collect::CollectedEvent event) { rows.push_back(collect::toEventRow(event)); }, {});
  freshDatabase(file);
  sqlite3* raw = nullptr;
  check(sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr),
        raw);
  std::unique_ptr<sqlite3, SqliteCloser> db(raw);
  sqlite3_busy_timeout(raw, 5000);

  const Stopwatch watch;
  std::string columns;
  for (const auto& field : rows.front()) columns += (columns.empty() ? "" : ", ") + field.column;
  const std::string sql =
      fmt::format("INSERT INTO events ({}) VALUES ({}) {}", columns,
                  collect::placeholders(rows.front().size()), collect::kEventConflictClause);
  sqlite3_stmt* prepared = nullptr;
  check(sqlite3_exec(raw, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), raw);
  check(sqlite3_prepare_v2(raw, sql.c_str(), -1, &prepared, nullptr), raw);
  std::unique_ptr<sqlite3_stmt, StatementCloser> statement(prepared);
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < row.size(); ++c) {
      const int index = static_cast<int>(c) + 1;
      const auto& value = row[c].value;
      if (const auto* text = std::get_if<std::string>(&value)) {
        sqlite3_bind_text(prepared, index, text->data(), static_cast<int>(text->size()),
                          SQLITE_STATIC);
      } else if (const auto* number = std::get_if<std::int64_t>(&value)) {
        sqlite3_bind_int64(prepared, index, *number);
      } else {
        sqlite3_bind_null(prepared, index);
      }
    }
    check(sqlite3_step(prepared), raw, SQLITE_DONE);
    sqlite3_reset(prepared);
  }
  check(sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr), raw);
  const Timing seconds = watch.elapsed();
  statement.reset();
  db.reset();
  if (countRows(file) != count) throw std::runtime_error("the file lacks events");
  return seconds;
}

struct Measured {
  Timing seconds;
  double peakMiB = 0;
};

// Runs `work` in a child process; its times and the child's peak memory.
Measured inChild(const std::function<Timing()>& work) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) throw std::runtime_error("no pipe");
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("no fork");
  if (child == 0) {
    close(pipeEnds[0]);
    Timing seconds{-1, -1};
    try {
      seconds = work();
    } catch (const std::exception& e) {
      fmt::print(stderr, "event_store_bench: {}\n", e.what());
    }
    const ssize_t written = write(pipeEnds[1], &seconds, sizeof seconds);
    _exit(written == sizeof seconds && seconds.wall >= 0 ? 0 : 1);
  }
  close(pipeEnds[1]);
  Timing seconds{-1, -1};
  const ssize_t got = read(pipeEnds[0], &seconds, sizeof seconds);
  close(pipeEnds[0]);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  if (got != sizeof seconds || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("a measurement failed");
  }
  return {seconds, static_cast<double>(usage.ru_maxrss) / 1024};
}

}  // namespace

int main() {
  try {
    bench::BenchFigures figures("storing");
    test::TempDir dir;
    // The machine is shared: the figures are the best of a few runs, the
    // two ways taking turns.
    for (const auto& [count, runs] : {std::pair{100'000, 3}, std::pair{1'000'000, 1}}) {
      Measured stored{{1e9, 1e9}, 0};
      Timing limit{1e9, 1e9};
      for (int run = 0; run < runs; ++run) {
        const auto storeFile = dir.path() / fmt::format("store-{}-{}.db", count, run);
        const auto limitFile = dir.path() / fmt::format("limit-{}-{}.db", count, run);
        const Measured s = inChild([&] { return storeThroughCollect(storeFile, count); });
        const Measured l = inChild([&] { return storeWithOneStatement(limitFile, count); });
        if (s.seconds.wall < stored.seconds.wall) stored = s;
        limit.wall = std::min(limit.wall, l.seconds.wall);
        limit.cpu = std::min(limit.cpu, l.seconds.cpu);
        std::filesystem::remove(storeFile);
        std::filesystem::remove(limitFile);
      }
      const double ratio = stored.seconds.wall / limit.wall;
      const double cpuRatio = stored.seconds.cpu / limit.cpu;
      fmt::print(
          "{:>9} events: collectAndStore {:.3f} s, CPU {:.3f} s (peak memory {:.0f} MiB); one "
          "prepared statement {:.3f} s, CPU {:.3f} s; ratio {:.2f}, CPU {:.2f}\n",
          count, stored.seconds.wall, stored.seconds.cpu, stored.peakMiB, limit.wall, limit.cpu,
          ratio, cpuRatio);
      std::fflush(stdout);
      figures.add(fmt::format("store {} events / one prepared insert (CPU), peak memory", count),
                  fmt::format("{:.2f} ({:.2f}), {:.0f} MiB", ratio, cpuRatio, stored.peakMiB));
    }
    return EXIT_SUCCESS;
  } catch (const std::exception& e) {
    fmt::print(stderr, "event_store_bench: {}\n", e.what());
    return EXIT_FAILURE;
  }
}
