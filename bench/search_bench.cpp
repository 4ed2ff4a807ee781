// Search over 200,000 events: the median time of ten queries of different
// kinds, and how much the full-text index adds to the database file. The
// file is first filled as the previous release kept it (no index), then
// migrated, so the growth is what a user's file gains.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_figures.h"
#include "collect/event_search.h"
#include "store/database.h"
#include "store/migrations.h"
#include "support/temp_dir.h"

namespace {

using namespace vetrolog;
using Clock = std::chrono::steady_clock;

constexpr int kEvents = 200'000;
constexpr const char* kSearchMigration = "2026_12_20_000001_create_event_search";

const std::vector<std::string> kWords = {
    "retry",  "upload", "parser", "export",  "login",  "cache",   "release", "review",
    "schema", "deploy", "flaky",  "timeout", "search", "billing", "report",  "migrate"};

// An event row as the collectors store them, with a feed record as raw data.
store::Values eventValues(int i) {
  const std::string& a = kWords[i % kWords.size()];
  const std::string& b = kWords[(i / 7) % kWords.size()];
  const std::string ticket = fmt::format("KOMB-{}", i % 900);
  const std::string raw =
      fmt::format(R"({{"id":"{}","type":"PushEvent","actor":{{"login":"octo","id":42}},)"
                  R"("repo":{{"name":"grp/app","id":7}},"payload":{{"ref":"refs/heads/feature/{}",)"
                  R"("size":2,"head":"0123456789abcdef0123456789abcdef01234567"}},)"
                  R"("created_at":"2024-01-01T00:00:00Z"}})",
                  i, a);
  const std::string when =
      fmt::format("2024-{:02}-{:02} {:02}:{:02}:00", 1 + i % 12, 1 + i % 28, i % 24, i % 60);
  return {std::string("github"),
          std::to_string(i),
          std::string(i % 3 == 0 ? "push" : "comment"),
          when,
          fmt::format("{}: {} the {} of the {} step ({})", ticket, a, b, a, i),
          std::string("grp/app"),
          ticket,
          fmt::format("https://github.example/grp/app/pull/{}", i),
          i % 3 == 0 ? store::Value() : store::Value(fmt::format("About the {} and {}", b, a)),
          raw};
}

std::uintmax_t fileSize(const std::filesystem::path& file) {
  std::uintmax_t total = std::filesystem::file_size(file);
  std::error_code none;
  const auto wal = std::filesystem::path(file.string() + "-wal");
  if (std::filesystem::exists(wal, none)) total += std::filesystem::file_size(wal);
  return total;
}

}  // namespace

int main() {
  bench::BenchFigures figures("search");
  test::TempDir dir;
  store::Database db = store::openAppDatabase(dir.path());
  db.execute("CREATE TABLE schema_migrations (name TEXT PRIMARY KEY, ran_at TEXT NOT NULL)");
  for (const std::string& statement : store::MIGRATIONS.front().statements) db.execute(statement);
  db.execute("INSERT INTO schema_migrations VALUES (?, datetime('now'))",
             {store::MIGRATIONS.front().name});
  db.transaction([&] {
    for (int i = 0; i < kEvents; ++i) {
      db.execute(
          "INSERT INTO events (source, external_id, type, occurred_at, title, project, ref, url, "
          "detail, raw) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          eventValues(i));
    }
  });
  db.execute("PRAGMA wal_checkpoint(TRUNCATE)");
  const std::uintmax_t before = fileSize(db.file());

  // The search index alone; the migrations after it build other tables.
  const auto migrating = Clock::now();
  store::runMigrations(db, kSearchMigration);
  const double migrationSeconds = std::chrono::duration<double>(Clock::now() - migrating).count();
  db.execute("PRAGMA wal_checkpoint(TRUNCATE)");
  const std::uintmax_t after = fileSize(db.file());
  const auto later = Clock::now();
  store::runMigrations(db);
  const double laterSeconds = std::chrono::duration<double>(Clock::now() - later).count();

  // Common words (thousands of hits), rare ones, two words, a ticket key, prefixes.
  const std::vector<std::string> queries = {
      "retry",           "upload parser", "KOMB-17",      "exp",   "billing step",
      "nothinglikethis", "review cache",  "about deploy", "12345", "mig"};
  std::vector<double> milliseconds;
  std::size_t hits = 0;
  for (const std::string& query : queries) {
    const auto start = Clock::now();
    hits += collect::searchEvents(db, query).size();
    milliseconds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::vector<double> sorted = milliseconds;
  std::sort(sorted.begin(), sorted.end());
  const double median = (sorted[4] + sorted[5]) / 2;

  for (std::size_t i = 0; i < queries.size(); ++i) {
    fmt::print("  {:<16} {:8.2f} ms\n", queries[i], milliseconds[i]);
  }
  figures.add(fmt::format("search over {} events: median of 10 queries", kEvents),
              fmt::format("{:.2f} ms (slowest {:.2f} ms, {} hits)", median, sorted.back(), hits));
  figures.add("database growth of the index",
              fmt::format("{:.1f}% ({:.1f} MB to {:.1f} MB)",
                          100.0 * (static_cast<double>(after) / static_cast<double>(before) - 1),
                          before / 1e6, after / 1e6));
  figures.add("indexing the existing events (migration)",
              fmt::format("{:.2f} s", migrationSeconds));
  figures.add("the migrations after the index, on the same events",
              fmt::format("{:.2f} s", laterSeconds));
  return 0;
}
