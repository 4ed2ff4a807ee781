#include "store/migrations.h"

#include <set>

namespace vetrolog::store {

const std::vector<Migration> MIGRATIONS = {
    {"2026_10_23_000001_create_tables",
     {
         "CREATE TABLE IF NOT EXISTS events ("
         "id INTEGER PRIMARY KEY AUTOINCREMENT, "
         "source TEXT NOT NULL, "
         "external_id TEXT NOT NULL, "
         "type TEXT NOT NULL, "
         "occurred_at TEXT NOT NULL, "
         "ended_at TEXT NULL, "
         "title TEXT NOT NULL, "
         "project TEXT NULL, "
         "ref TEXT NULL, "
         "url TEXT NULL, "
         "detail TEXT NULL, "
         "raw TEXT NULL, "
         "highlighted INTEGER NOT NULL DEFAULT 0, "
         "created_at TEXT NULL, "
         "updated_at TEXT NULL, "
         "UNIQUE (source, external_id, type))",
         "CREATE INDEX IF NOT EXISTS events_occurred_at_index ON events (occurred_at)",
         "CREATE INDEX IF NOT EXISTS events_source_occurred_at_index ON events (source, "
         "occurred_at)",
         "CREATE INDEX IF NOT EXISTS events_ref_index ON events (ref)",
         "CREATE INDEX IF NOT EXISTS events_highlighted_index ON events (highlighted)",
         "CREATE TABLE IF NOT EXISTS sync_states ("
         "source TEXT PRIMARY KEY, "
         "synced_until TEXT NOT NULL, "
         "last_run_at TEXT NOT NULL, "
         "last_error TEXT NULL)",
         "CREATE TABLE IF NOT EXISTS tickets ("
         "key TEXT PRIMARY KEY, "
         "summary TEXT NULL, "
         "fetched_at TEXT NOT NULL)",
         "CREATE TABLE IF NOT EXISTS work_items ("
         "id INTEGER PRIMARY KEY AUTOINCREMENT, "
         "source TEXT NOT NULL, "
         "kind TEXT NOT NULL, "
         "key TEXT NOT NULL, "
         "ref TEXT NULL, "
         "title TEXT NOT NULL, "
         "status TEXT NULL, "
         "url TEXT NULL, "
         "since TEXT NULL, "
         "details TEXT NULL, "
         "fetched_at TEXT NOT NULL)",
         "CREATE INDEX IF NOT EXISTS work_items_source_kind_index ON work_items (source, kind)",
         "CREATE TABLE IF NOT EXISTS settings ("
         "key TEXT PRIMARY KEY, "
         "value TEXT NULL)",
     }},
};

std::vector<std::string> runMigrations(Database& db) {
  db.execute(
      "CREATE TABLE IF NOT EXISTS schema_migrations (name TEXT PRIMARY KEY, ran_at TEXT NOT NULL)");
  std::set<std::string> applied;
  for (const Row& row : db.select("SELECT name FROM schema_migrations")) {
    applied.insert(row.text("name"));
  }
  std::vector<std::string> ranNow;
  for (const Migration& migration : MIGRATIONS) {
    if (applied.contains(migration.name)) continue;
    // One transaction: a single sync to disk instead of one per statement, and
    // a failing migration leaves none of its statements behind.
    db.transaction([&] {
      for (const std::string& statement : migration.statements) db.execute(statement);
      db.execute("INSERT INTO schema_migrations (name, ran_at) VALUES (?, datetime('now'))",
                 {migration.name});
    });
    ranNow.push_back(migration.name);
  }
  return ranNow;
}

}  // namespace vetrolog::store
