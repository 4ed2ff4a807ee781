#include "store/database.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "store/migrations.h"
#include "support/temp_dir.h"

namespace vetrolog::store {
namespace {

std::vector<std::string> schemaNames(Database& db, const std::string& type) {
  std::vector<std::string> names;
  for (const Row& row : db.select("SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE "
                                  "'sqlite_%' ORDER BY name",
                                  {type})) {
    names.push_back(row.text("name"));
  }
  return names;
}

TEST(Database, CreatesTheDirectoryAndFileAndBindsValues) {
  test::TempDir dir;
  const auto configDir = dir.path() / "missing" / "com.vetrolog.desktop";
  Database db = openAppDatabase(configDir);
  EXPECT_TRUE(std::filesystem::exists(configDir / "vetrolog.db"));
  EXPECT_EQ(db.select("PRAGMA journal_mode")[0].text("journal_mode"), "wal");

  db.execute("CREATE TABLE t (n INTEGER, s TEXT, r REAL)");
  const auto inserted =
      db.execute("INSERT INTO t (n, s, r) VALUES (?, ?, ?)", {std::int64_t{1}, "true", 1.5});
  EXPECT_EQ(inserted.rowsAffected, 1);
  EXPECT_EQ(inserted.lastInsertId, 1);
  const Rows rows = db.select("SELECT n AS number, s, r FROM t");
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(std::get<std::int64_t>(rows[0]["number"]), 1);
  EXPECT_EQ(std::get<std::string>(rows[0]["s"]), "true");
  EXPECT_EQ(std::get<double>(rows[0]["r"]), 1.5);
  EXPECT_EQ(std::get<std::string>(rows[0].at(1)), "true");
  EXPECT_THROW(rows[0]["n"], std::out_of_range);  // named by its alias only
  EXPECT_EQ(db.execute("UPDATE t SET n = 2 WHERE n = 99").rowsAffected, 0);

  // Rows read in place, by position.
  db.execute("INSERT INTO t (n, s, r) VALUES (NULL, NULL, NULL)");
  std::vector<std::string> seen;
  db.forEachRow("SELECT n, s FROM t WHERE n IS NULL OR n >= ? ORDER BY n", {std::int64_t{1}},
                [&](const RowCursor& row) {
                  seen.push_back(fmt::format("{}|{}|{}|{}", row.size(), row.isNull(0),
                                             row.integer(0), row.optionalText(1).value_or("-")));
                });
  EXPECT_EQ(seen, (std::vector<std::string>{"2|true|0|-", "2|false|1|true"}));
}

TEST(Database, OpeningWhereAFileBlocksTheDirectoryFails) {
  test::TempDir dir;
  std::ofstream(dir.path() / "blocker") << "x";
  EXPECT_THROW(openAppDatabase(dir.path() / "blocker" / "com.vetrolog.desktop"),
               std::runtime_error);
}

TEST(Database, RefusesSqlThatIsNotExactlyOneStatement) {
  test::TempDir dir;
  Database db = Database::open(dir.path() / "one.db");
  db.execute("CREATE TABLE t (n INTEGER);");
  for (const std::string sql : {"", "  ", "-- nothing", "INSERT INTO t VALUES (1); DROP TABLE t"}) {
    EXPECT_THROW(db.execute(sql), std::runtime_error) << sql;
    EXPECT_THROW(db.select(sql), std::runtime_error) << sql;
  }
  EXPECT_TRUE(db.select("SELECT n FROM t").empty());
}

TEST(Database, AFailedTransactionReportsTheErrorThatEndedIt) {
  test::TempDir dir;
  Database db = Database::open(dir.path() / "tx.db");
  db.execute("CREATE TABLE t (n INTEGER)");
  // SQLite ends a transaction by itself on some errors (a full disk); the
  // roll-back that follows must not hide the cause.
  try {
    db.transaction([&] {
      db.execute("INSERT INTO t VALUES (1)");
      db.execute("ROLLBACK");
      throw std::runtime_error("the disk is full");
    });
    ADD_FAILURE() << "no failure";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "the disk is full");
  }
  db.transaction([&] { db.execute("INSERT INTO t VALUES (2)"); });
  EXPECT_EQ(db.select("SELECT n FROM t").size(), 1U);
}

TEST(Migrations, NewFileGetsTheWholeSchemaOnce) {
  test::TempDir dir;
  Database db = openAppDatabase(dir.path());
  EXPECT_EQ(
      runMigrations(db),
      (std::vector<std::string>{
          "2026_10_23_000001_create_tables", "2026_12_20_000001_create_event_search",
          "2026_12_20_000002_create_event_excerpts", "2026_12_20_000003_create_raw_excerpts",
          "2026_12_20_000004_create_events_request_index",
          "2026_12_21_000001_create_events_day_index", "2026_12_21_000002_create_day_excerpts",
          "2026_12_21_000003_create_events_day_fields"}));
  EXPECT_EQ(schemaNames(db, "table"),
            (std::vector<std::string>{
                "day_excerpts", "event_search", "event_search_config", "event_search_content",
                "event_search_data", "event_search_docsize", "event_search_idx", "events",
                "schema_migrations", "settings", "sync_states", "tickets", "work_items"}));
  EXPECT_EQ(schemaNames(db, "index"),
            (std::vector<std::string>{
                "events_day_index", "events_highlighted_index", "events_id_occurred_at_index",
                "events_occurred_at_index", "events_ref_index", "events_request_index",
                "events_scoped_title_index", "events_source_occurred_at_index",
                "work_items_source_kind_index"}));
  const Rows recorded = db.select("SELECT name, ran_at FROM schema_migrations");
  ASSERT_EQ(recorded.size(), 8U);
  EXPECT_EQ(recorded[0].text("ran_at").size(), 19U);

  std::vector<std::string> statements;
  db.setStatementObserver([&statements](const std::string& sql) { statements.push_back(sql); });
  EXPECT_TRUE(runMigrations(db).empty());
  EXPECT_EQ(statements.size(), 2U);
  db.setStatementObserver({});
  db.execute(
      "INSERT INTO events (source, external_id, type, occurred_at, title) VALUES ('github', 'a', "
      "'commit', '2024-01-01 00:00:00', 't')");
  EXPECT_EQ(db.select("SELECT highlighted FROM events")[0].integer("highlighted"), 0);
  EXPECT_THROW(db.execute("INSERT INTO events (source, external_id, type, occurred_at, title) "
                          "VALUES ('github', 'a', 'commit', '2024-01-02 00:00:00', 'u')"),
               std::runtime_error);
}

TEST(Migrations, ARunCanStopAfterANamedMigration) {
  test::TempDir dir;
  Database db = openAppDatabase(dir.path());
  const std::string search = "2026_12_20_000001_create_event_search";
  EXPECT_EQ(runMigrations(db, search),
            (std::vector<std::string>{"2026_10_23_000001_create_tables", search}));
  // Already there: the run stops at it again instead of going on.
  EXPECT_TRUE(runMigrations(db, search).empty());
  EXPECT_EQ(runMigrations(db).size(), MIGRATIONS.size() - 2);
}

TEST(Migrations, TablesWithoutTheRecordAreRecordedWithoutError) {
  test::TempDir dir;
  Database db = openAppDatabase(dir.path());
  runMigrations(db);
  db.execute(
      "INSERT INTO events (source, external_id, type, occurred_at, title) VALUES ('github', 'a', "
      "'commit', '2024-01-01 00:00:00', 't')");
  db.execute("DELETE FROM schema_migrations");
  EXPECT_EQ(runMigrations(db).size(), MIGRATIONS.size());
  EXPECT_EQ(db.select("SELECT COUNT(*) AS n FROM schema_migrations")[0].integer("n"),
            static_cast<std::int64_t>(MIGRATIONS.size()));
  EXPECT_EQ(db.select("SELECT COUNT(*) AS n FROM event_search")[0].integer("n"), 1);
}

TEST(Migrations, AFailingMigrationLeavesNoneOfItsTables) {
  test::TempDir dir;
  Database db = openAppDatabase(dir.path());
  // An index may not share a table's name, so creating "tickets" fails midway.
  db.execute("CREATE TABLE other (a)");
  db.execute("CREATE INDEX tickets ON other (a)");
  EXPECT_THROW(runMigrations(db), std::runtime_error);
  EXPECT_EQ(schemaNames(db, "table"), (std::vector<std::string>{"other", "schema_migrations"}));
  EXPECT_TRUE(db.select("SELECT name FROM schema_migrations").empty());
}

}  // namespace
}  // namespace vetrolog::store

namespace vetrolog::store {
namespace {

TEST(Database, AFailedCommitLeavesNoTransactionOpen) {
  test::TempDir dir;
  Database db = openAppDatabase(dir.path());
  db.execute("CREATE TABLE parent (id INTEGER PRIMARY KEY)");
  db.execute(
      "CREATE TABLE child (parent_id INTEGER REFERENCES parent (id) DEFERRABLE INITIALLY "
      "DEFERRED)");
  // The deferred foreign key is only checked at COMMIT, which then fails.
  EXPECT_THROW(db.transaction([&] { db.execute("INSERT INTO child VALUES (7)"); }),
               std::runtime_error);
  EXPECT_NO_THROW(db.transaction([&] { db.execute("INSERT INTO parent VALUES (1)"); }));
  EXPECT_EQ(db.select("SELECT COUNT(*) AS n FROM child")[0].integer("n"), 0);
  EXPECT_EQ(db.select("SELECT COUNT(*) AS n FROM parent")[0].integer("n"), 1);
}

TEST(Database, AWriteThatFindsTheLockHeldPastTheBusyTimeOutSaysSo) {
  test::TempDir dir;
  Database db = openAppDatabase(dir.path());
  db.execute("CREATE TABLE notes (text TEXT)");
  Database other = Database::open(db.file());
  other.execute("BEGIN IMMEDIATE");
  std::string message;
  try {
    db.execute("INSERT INTO notes VALUES ('kept')");
  } catch (const std::runtime_error& error) {
    message = error.what();
  }
  EXPECT_EQ(message,
            "The database stayed busy with another write for 5 seconds; nothing was written. "
            "Try again in a moment.");
  other.execute("COMMIT");
  EXPECT_EQ(db.select("SELECT COUNT(*) AS n FROM notes")[0].integer("n"), 0);
}

}  // namespace
}  // namespace vetrolog::store
