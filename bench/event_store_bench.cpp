// Stores 100,000 events through collectAndStore into a fresh file, then the
// same rows into another fresh file through one prepared single-row
// statement in one transaction, the fastest way SQLite offers, and prints
// both times and their ratio.

#include <fmt/format.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "collect/event_store.h"
#include "store/database.h"
#include "store/migrations.h"
#include "support/temp_dir.h"

namespace {

using namespace vetrolog;
using Clock = std::chrono::steady_clock;

constexpr int kEvents = 100'000;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Events shaped like a day of GitHub activity: a feed record as raw data.
std::vector<collect::CollectedEvent> makeEvents() {
  std::vector<collect::CollectedEvent> events;
  events.reserve(kEvents);
  const core::Instant base = core::fromStoredTime("2024-01-01 00:00:00");
  for (int i = 0; i < kEvents; ++i) {
    collect::CollectedEvent e;
    e.source = collect::sources::kGithub;
    e.externalId = std::to_string(30'000'000'000LL + i);
    e.type = i % 3 == 0 ? collect::event_types::kPush : collect::event_types::kComment;
    e.occurredAt = base + std::chrono::seconds(i * 37);
    e.title = fmt::format("KOMB-{}: Fix the handling of retries in the collector ({})", i % 500, i);
    e.project = "grp/app";
    e.ref = fmt::format("KOMB-{}", i % 500);
    e.url = fmt::format("https://github.example/grp/app/pull/{}", i);
    if (i % 3 != 0) e.detail = "Looks good to me, but please rename the variable";
    e.raw = core::Json{
        {"id", e.externalId},
        {"type", "PushEvent"},
        {"actor", {{"login", "octo"}, {"id", 42}}},
        {"repo", {{"name", "grp/app"}, {"id", 7}}},
        {"payload", {{"ref", "refs/heads/feature/x"}, {"size", 2}, {"head", "0123456789abcdef"}}},
        {"created_at", "2024-01-01T00:00:00Z"},
    };
    events.push_back(std::move(e));
  }
  return events;
}

// Hands over events made beforehand, as a collector hands over what it has
// just read: moved, not copied.
class ListCollector : public collect::Collector {
 public:
  explicit ListCollector(std::vector<collect::CollectedEvent> events)
      : events_(std::move(events)) {}
  std::string source() const override { return collect::sources::kGithub; }
  bool isConfigured() const override { return true; }
  void collect(core::Instant, core::Instant, const collect::EventSink& sink,
               std::stop_token) override {
    for (auto& e : events_) sink(std::move(e));
  }

 private:
  std::vector<collect::CollectedEvent> events_;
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

// The limit: one prepared statement, bound and stepped once per row, in one
// transaction.
double storeWithOneStatement(const std::filesystem::path& file,
                             const std::vector<collect::RowRecord>& rows) {
  freshDatabase(file);
  sqlite3* raw = nullptr;
  check(sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr),
        raw);
  std::unique_ptr<sqlite3, SqliteCloser> db(raw);
  sqlite3_busy_timeout(raw, 5000);

  const auto start = Clock::now();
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
  return secondsSince(start);
}

std::int64_t countRows(const std::filesystem::path& file) {
  store::Database db = store::Database::open(file);
  return db.select("SELECT COUNT(*) AS n FROM events")[0].integer("n");
}

}  // namespace

int main() {
  try {
    test::TempDir dir;
    const auto events = makeEvents();
    const core::Instant from = core::fromStoredTime("2024-01-01 00:00:00");
    const core::Instant to = core::fromStoredTime("2025-01-01 00:00:00");
    // The machine is shared: every figure is the best of a few runs.
    constexpr int kRuns = 3;
    double stored = 1e9, building = 1e9, inserting = 1e9, limit = 1e9;
    std::vector<collect::RowRecord> rows;

    for (int run = 0; run < kRuns; ++run) {
      const auto file = dir.path() / fmt::format("store-{}.db", run);
      {
        store::Database db = freshDatabase(file);
        ListCollector collector(events);
        const auto start = Clock::now();
        const std::size_t count = collect::collectAndStore(db, collector, from, to);
        stored = std::min(stored, secondsSince(start));
        if (count != kEvents) throw std::runtime_error("collectAndStore lost events");
      }
      if (countRows(file) != kEvents) throw std::runtime_error("the file lacks events");

      auto start = Clock::now();
      rows.clear();
      rows.reserve(events.size());
      for (const auto& e : events) rows.push_back(collect::toEventRow(e));
      building = std::min(building, secondsSince(start));

      {
        store::Database db = freshDatabase(dir.path() / fmt::format("insert-{}.db", run));
        start = Clock::now();
        db.transaction(
            [&] { collect::insertRows(db, "events", rows, collect::kEventConflictClause); });
        inserting = std::min(inserting, secondsSince(start));
      }

      const auto limitFile = dir.path() / fmt::format("limit-{}.db", run);
      limit = std::min(limit, storeWithOneStatement(limitFile, rows));
      if (countRows(limitFile) != kEvents) throw std::runtime_error("the file lacks events");
    }

    fmt::print("events:                          {}\n", kEvents);
    fmt::print("collectAndStore:                 {:.3f} s\n", stored);
    fmt::print("  building rows (toEventRow):    {:.3f} s\n", building);
    fmt::print("  insertRows in one transaction: {:.3f} s\n", inserting);
    fmt::print("one prepared statement (limit):  {:.3f} s\n", limit);
    fmt::print("ratio:                           {:.2f}\n", stored / limit);
    return EXIT_SUCCESS;
  } catch (const std::exception& e) {
    fmt::print(stderr, "event_store_bench: {}\n", e.what());
    return EXIT_FAILURE;
  }
}
