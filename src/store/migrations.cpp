#include "store/migrations.h"

#include <algorithm>
#include <initializer_list>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vetrolog::store {
namespace {

// Whether an events row is one whose raw record the day page reads something
// from; `row` is "new" in a trigger, empty for the table's own columns.
std::string isExcerpted(const std::string& row) {
  const std::string of = row.empty() ? "" : row + ".";
  return "(" + of + "type = 'push' OR (" + of + "source = 'jira' AND " + of + "type = 'update'))";
}

// The values of the object at `path` of `raw` under `keys`, each as it is
// (a missing or null one is dropped); `[]` for a value that is there but is
// not an object, so that it still reads as present; none when it is missing.
std::string excerptMember(const std::string& raw, const std::string& path,
                          std::initializer_list<const char*> keys) {
  std::string members;
  for (const char* key : keys) {
    if (!members.empty()) members += ", ";
    members += std::string("'") + key + "', json(" + raw + " -> '" + path + "." + key + "')";
  }
  return "CASE WHEN json_type(" + raw + ", '" + path + "') = 'object' THEN json_object(" + members +
         ") WHEN json_type(" + raw + ", '" + path + "') <> 'null' THEN json_array() END";
}

// The few values the day page reads from an event's raw record, as a small
// JSON object in the record's own shape: the branch, commit count, action
// and ref type of a push, the fields of a Jira update. The page reads this
// instead of the record, which may run to megabytes. A raw text that is not
// a JSON object gives "{}", as it reads as an empty record. Part of a
// released migration: a change is a new migration.
std::string rawExcerpt(const std::string& raw) {
  return "CASE WHEN json_valid(" + raw + ") AND json_type(" + raw +
         ") = 'object' THEN json_patch('{}', json_object('push_data', " +
         excerptMember(raw, "$.push_data", {"ref", "commit_count", "action", "ref_type"}) +
         ", 'payload', " + excerptMember(raw, "$.payload", {"ref", "size"}) +
         ", 'items', CASE WHEN json_type(" + raw +
         ", '$.items') = 'array' THEN json((SELECT json_group_array(CASE WHEN json_type(value) "
         "= 'object' THEN json_object('field', json(value -> '$.field')) ELSE json_array() END) "
         "FROM json_each(" +
         raw + ", '$.items'))) END)) ELSE '{}' END";
}

// The JSON text `raw` read leniently: `value` when it is a JSON object,
// `otherwise` when it is malformed or something else.
std::string ifObject(const std::string& raw, const std::string& value,
                     const std::string& otherwise) {
  return "CASE WHEN json_valid(" + raw + ") AND json_type(" + raw + ") = 'object' THEN " + value +
         " ELSE " + otherwise + " END";
}

// The text at `path`; NULL unless it is a JSON string.
std::string textAt(const std::string& raw, const std::string& path) {
  return "CASE WHEN json_type(" + raw + ", '" + path + "') = 'text' THEN " + raw + " ->> '" + path +
         "' END";
}

// A number at `path` without its fractional part; NULL unless it is a JSON
// number that fits in 64 bits.
std::string integerAt(const std::string& raw, const std::string& path) {
  const std::string value = "(" + raw + " ->> '" + path + "')";
  return "CASE WHEN json_type(" + raw + ", '" + path + "') IN ('integer', 'real') AND " + value +
         " >= -9223372036854775808.0 AND " + value + " < 9223372036854775808.0 THEN CAST(" + value +
         " AS INTEGER) END";
}

// The values the day page reads from an event's raw record, one column each,
// in the order of the columns of raw_excerpts after its key: whether GitLab's
// push data is there, the ref (GitLab's, else GitHub's), the commit count
// (likewise), the push's action and ref type, and the changed fields of a
// Jira update as a JSON array of their values. SQLite parses `raw` once for
// all of them. Part of a released migration: a change is a new migration.
std::vector<std::string> excerptColumns(const std::string& raw) {
  const std::string pushData = "json_type(" + raw + ", '$.push_data')";
  const std::string fields =
      "(SELECT CASE WHEN COUNT(*) > 0 THEN json_group_array(json(value -> '$.field')) END FROM "
      "json_each(" +
      raw + ", '$.items') WHERE json_type(" + raw +
      ", '$.items') = 'array' AND type = 'object' AND "
      "json_type(value, '$.field') <> 'null')";
  return {
      ifObject(raw, "(" + pushData + " IS NOT NULL AND " + pushData + " <> 'null')", "0"),
      ifObject(
          raw,
          "COALESCE(" + textAt(raw, "$.push_data.ref") + ", " + textAt(raw, "$.payload.ref") + ")",
          "NULL"),
      ifObject(raw,
               "COALESCE(" + integerAt(raw, "$.push_data.commit_count") + ", " +
                   integerAt(raw, "$.payload.size") + ", 0)",
               "0"),
      ifObject(raw, textAt(raw, "$.push_data.action"), "NULL"),
      ifObject(raw, textAt(raw, "$.push_data.ref_type"), "NULL"),
      ifObject(raw, fields, "NULL"),
  };
}

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) {
    if (!text.empty()) text += ", ";
    text += part;
  }
  return text;
}

constexpr const char* kExcerptColumns =
    "occurred_at, event_id, push_data, ref, commit_count, action, ref_type, fields";

// The values of excerptColumns in one JSON array, in their order; the changed
// fields as the array they are. Part of a released migration: a change is a
// new migration.
std::string packedExcerpt(const std::string& raw) {
  std::vector<std::string> values = excerptColumns(raw);
  values.back() = "json(" + values.back() + ")";
  return "json_array(" + joined(values) + ")";
}

constexpr const char* kDayExcerptColumns = "occurred_at, event_id, excerpt";

// Whether the statement is "ALTER TABLE t ADD COLUMN c ..." and t has c
// already. A migration runs again on a database that lost its record of it,
// and SQLite has no IF NOT EXISTS for a column.
bool addsExistingColumn(Database& db, std::string_view statement) {
  constexpr std::string_view kAlter = "ALTER TABLE ";
  constexpr std::string_view kAdd = " ADD COLUMN ";
  if (!statement.starts_with(kAlter)) return false;
  statement.remove_prefix(kAlter.size());
  const std::size_t add = statement.find(kAdd);
  if (add == std::string_view::npos) return false;
  const std::string table(statement.substr(0, add));
  statement.remove_prefix(add + kAdd.size());
  const std::string column(statement.substr(0, statement.find(' ')));
  return !db.select("SELECT 1 FROM pragma_table_xinfo(?) WHERE name = ?", {table, column}).empty();
}
std::set<std::string> appliedMigrations(Database& db) {
  std::set<std::string> applied;
  for (const Row& row : db.select("SELECT name FROM schema_migrations")) {
    applied.insert(row.text("name"));
  }
  return applied;
}
}  // namespace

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
    // Full-text search over every event's words and its ticket's summary. The
    // index keeps its own copy of the words, because the summary lives in
    // another table; triggers keep it in step with every writer of events
    // and tickets, and diacritics are folded so "cafe" finds "Café".
    {"2026_12_20_000001_create_event_search",
     {
         "CREATE VIRTUAL TABLE IF NOT EXISTS event_search USING fts5(title, detail, project, "
         "ticket, summary, tokenize = 'unicode61 remove_diacritics 2')",
         // Hits are ordered by time: this index gives each hit's time without
         // reading its whole row.
         "CREATE INDEX IF NOT EXISTS events_id_occurred_at_index ON events (id, occurred_at)",
         "CREATE TRIGGER IF NOT EXISTS event_search_after_insert AFTER INSERT ON events BEGIN "
         "INSERT INTO event_search (rowid, title, detail, project, ticket, summary) VALUES "
         "(new.id, new.title, new.detail, new.project, new.ref, "
         "(SELECT summary FROM tickets WHERE key = new.ref)); END",
         "CREATE TRIGGER IF NOT EXISTS event_search_after_update AFTER UPDATE OF title, detail, "
         "project, ref ON events WHEN old.title IS NOT new.title OR old.detail IS NOT new.detail "
         "OR "
         "old.project IS NOT new.project OR old.ref IS NOT new.ref BEGIN "
         "DELETE FROM event_search WHERE rowid = old.id; "
         "INSERT INTO event_search (rowid, title, detail, project, ticket, summary) VALUES "
         "(new.id, new.title, new.detail, new.project, new.ref, "
         "(SELECT summary FROM tickets WHERE key = new.ref)); END",
         "CREATE TRIGGER IF NOT EXISTS event_search_after_delete AFTER DELETE ON events BEGIN "
         "DELETE FROM event_search WHERE rowid = old.id; END",
         "CREATE TRIGGER IF NOT EXISTS event_search_after_ticket_insert AFTER INSERT ON tickets "
         "BEGIN UPDATE event_search SET summary = new.summary WHERE rowid IN "
         "(SELECT id FROM events WHERE ref = new.key); END",
         "CREATE TRIGGER IF NOT EXISTS event_search_after_ticket_update AFTER UPDATE OF summary "
         "ON tickets BEGIN UPDATE event_search SET summary = new.summary WHERE rowid IN "
         "(SELECT id FROM events WHERE ref = new.key); END",
         "CREATE TRIGGER IF NOT EXISTS event_search_after_ticket_delete AFTER DELETE ON tickets "
         "BEGIN UPDATE event_search SET summary = NULL WHERE rowid IN "
         "(SELECT id FROM events WHERE ref = old.key); END",
         "INSERT INTO event_search (rowid, title, detail, project, ticket, summary) "
         "SELECT events.id, events.title, events.detail, events.project, events.ref, "
         "tickets.summary FROM events LEFT JOIN tickets ON tickets.key = events.ref "
         "WHERE events.id NOT IN (SELECT rowid FROM event_search)",
     }},
    // What the day page reads on every render, kept where reading it is
    // cheap. The excerpts of raw records are kept apart from the events: a
    // column added to events would sit after `raw` in every row, and reading
    // it would walk the whole of a long raw text. Triggers keep them in step
    // with every writer of events.
    {"2026_12_20_000002_create_event_excerpts",
     {
         "CREATE TABLE IF NOT EXISTS event_excerpts (event_id INTEGER PRIMARY KEY, "
         "excerpt TEXT NOT NULL)",
         "CREATE TRIGGER IF NOT EXISTS event_excerpts_after_insert AFTER INSERT ON events WHEN " +
             isExcerpted("new") + " BEGIN " +
             "DELETE FROM event_excerpts WHERE event_id = new.id; " +
             "INSERT INTO event_excerpts (event_id, excerpt) VALUES (new.id, " +
             rawExcerpt("new.raw") + "); END",
         std::string("CREATE TRIGGER IF NOT EXISTS event_excerpts_after_update AFTER UPDATE OF "
                     "id, source, type, raw ON events BEGIN "
                     "DELETE FROM event_excerpts WHERE event_id = old.id; "
                     "INSERT INTO event_excerpts (event_id, excerpt) SELECT new.id, ") +
             rawExcerpt("new.raw") + " WHERE " + isExcerpted("new") + "; END",
         "CREATE TRIGGER IF NOT EXISTS event_excerpts_after_delete AFTER DELETE ON events BEGIN "
         "DELETE FROM event_excerpts WHERE event_id = old.id; END",
         "INSERT OR REPLACE INTO event_excerpts (event_id, excerpt) SELECT id, " +
             rawExcerpt("raw") + " FROM events WHERE " + isExcerpted(""),
         // Every render of a day reads the titles that may name a scope, from
         // the whole history, in order: this index holds just those.
         "CREATE INDEX IF NOT EXISTS events_scoped_title_index ON events (occurred_at, id, "
         "source, ref, title) WHERE title LIKE '%(%):%' OR title LIKE '%(%)!:%'",
     }},
    // The excerpts again, as columns: reading them needs no JSON parser, and
    // they are kept in the order of the day (by time, then id), so that a day's
    // excerpts are read in one pass instead of one look-up per event.
    {"2026_12_20_000003_create_raw_excerpts",
     {
         "CREATE TABLE IF NOT EXISTS raw_excerpts (occurred_at TEXT NOT NULL, "
         "event_id INTEGER NOT NULL, push_data INTEGER NOT NULL, ref TEXT NULL, "
         "commit_count INTEGER NOT NULL, action TEXT NULL, ref_type TEXT NULL, fields TEXT NULL, "
         "PRIMARY KEY (occurred_at, event_id)) WITHOUT ROWID",
         "DROP TRIGGER IF EXISTS event_excerpts_after_insert",
         "DROP TRIGGER IF EXISTS event_excerpts_after_update",
         "DROP TRIGGER IF EXISTS event_excerpts_after_delete",
         "DROP TABLE IF EXISTS event_excerpts",
         "CREATE TRIGGER IF NOT EXISTS raw_excerpts_after_insert AFTER INSERT ON events WHEN " +
             isExcerpted("new") + " BEGIN INSERT OR REPLACE INTO raw_excerpts (" + kExcerptColumns +
             ") VALUES (new.occurred_at, new.id, " + joined(excerptColumns("new.raw")) + "); END",
         std::string("CREATE TRIGGER IF NOT EXISTS raw_excerpts_after_update AFTER UPDATE OF id, "
                     "source, type, occurred_at, raw ON events BEGIN DELETE FROM raw_excerpts "
                     "WHERE occurred_at = old.occurred_at AND event_id = old.id; "
                     "INSERT OR REPLACE INTO raw_excerpts (") +
             kExcerptColumns + ") SELECT new.occurred_at, new.id, " +
             joined(excerptColumns("new.raw")) + " WHERE " + isExcerpted("new") + "; END",
         "CREATE TRIGGER IF NOT EXISTS raw_excerpts_after_delete AFTER DELETE ON events BEGIN "
         "DELETE FROM raw_excerpts WHERE occurred_at = old.occurred_at AND event_id = old.id; "
         "END",
         std::string("INSERT OR REPLACE INTO raw_excerpts (") + kExcerptColumns +
             ") SELECT occurred_at, id, " + joined(excerptColumns("raw")) + " FROM events WHERE " +
             isExcerpted(""),
     }},
    // The month figures read only requests and reviews, in order, from an
    // index of just those, instead of every event of the month. A query uses
    // it when it names the same types as literals.
    {"2026_12_20_000004_create_events_request_index",
     {
         "CREATE INDEX IF NOT EXISTS events_request_index ON events (occurred_at, id, type, "
         "source, project, title) WHERE type IN ('mr_opened', 'pr_opened', 'mr_merged', "
         "'pr_merged', 'review')",
     }},
    // The day page reads every column it shows of a day's events from this
    // index, in the order of the day, without a look-up in the table for each
    // event: that table's rows hold the raw records and lie wherever they
    // were written. The rows follow the day's order because the ids come
    // right after the time.
    {"2026_12_21_000001_create_events_day_index",
     {
         // Superseded by the packed fields below, which build the index anew:
         // a database that has not had it yet builds it once, not twice. One
         // that has had it keeps an index of this shape until then:
         // (occurred_at, id, source, type, ended_at, title, project, ref, url,
         // detail, highlighted).
     }},
    // The excerpts once more, each as one JSON array of the values that
    // raw_excerpts kept in columns of their own: reading a column costs about
    // as much as reading a short text, and the page reads a whole day of them.
    {"2026_12_21_000002_create_day_excerpts",
     {
         "CREATE TABLE IF NOT EXISTS day_excerpts (occurred_at TEXT NOT NULL, "
         "event_id INTEGER NOT NULL, excerpt TEXT NOT NULL, PRIMARY KEY (occurred_at, event_id)) "
         "WITHOUT ROWID",
         // From the columns already read out of raw, which the triggers have kept
         // equal to it: reading every raw record again took most of the time.
         std::string("INSERT INTO day_excerpts (") + kDayExcerptColumns +
             ") SELECT occurred_at, event_id, json_array(push_data, ref, commit_count, action, "
             "ref_type, json(fields)) FROM raw_excerpts",
         "DROP TRIGGER IF EXISTS raw_excerpts_after_insert",
         "DROP TRIGGER IF EXISTS raw_excerpts_after_update",
         "DROP TRIGGER IF EXISTS raw_excerpts_after_delete",
         "DROP TABLE IF EXISTS raw_excerpts",
         "CREATE TRIGGER IF NOT EXISTS day_excerpts_after_insert AFTER INSERT ON events WHEN " +
             isExcerpted("new") + " BEGIN INSERT OR REPLACE INTO day_excerpts (" +
             kDayExcerptColumns + ") VALUES (new.occurred_at, new.id, " + packedExcerpt("new.raw") +
             "); END",
         std::string("CREATE TRIGGER IF NOT EXISTS day_excerpts_after_update AFTER UPDATE OF id, "
                     "source, type, occurred_at, raw ON events BEGIN DELETE FROM day_excerpts "
                     "WHERE occurred_at = old.occurred_at AND event_id = old.id; "
                     "INSERT OR REPLACE INTO day_excerpts (") +
             kDayExcerptColumns + ") SELECT new.occurred_at, new.id, " + packedExcerpt("new.raw") +
             " WHERE " + isExcerpted("new") + "; END",
         "CREATE TRIGGER IF NOT EXISTS day_excerpts_after_delete AFTER DELETE ON events BEGIN "
         "DELETE FROM day_excerpts WHERE occurred_at = old.occurred_at AND event_id = old.id; "
         "END",
     }},
    // The fields a day's row shows, packed into one JSON array that only the
    // day's index holds (the column is computed, not stored in the table):
    // the page reads one column per event instead of eleven, each costing
    // about as much as reading a short text. Every value but the id is read
    // as text, as the page reads the columns themselves; the flag is 1 when
    // it is set.
    {"2026_12_21_000003_create_events_day_fields",
     {
         "ALTER TABLE events ADD COLUMN day_fields TEXT GENERATED ALWAYS AS (json_array(id, "
         "CAST(occurred_at AS TEXT), highlighted = 1, CAST(source AS TEXT), CAST(type AS TEXT), "
         "CAST(ended_at AS TEXT), "
         "CAST(title AS TEXT), CAST(project AS TEXT), CAST(ref AS TEXT), CAST(url AS TEXT), "
         "CAST(detail AS TEXT))) VIRTUAL",
         "DROP INDEX IF EXISTS events_day_index",
         "CREATE INDEX IF NOT EXISTS events_day_index ON events (occurred_at, id, highlighted, "
         "day_fields)",
     }},
};

std::vector<std::string> runMigrations(Database& db, std::optional<std::string_view> last,
                                       std::stop_token stop) {
  db.execute(
      "CREATE TABLE IF NOT EXISTS schema_migrations (name TEXT PRIMARY KEY, ran_at TEXT NOT NULL)");
  const std::set<std::string> applied = appliedMigrations(db);
  std::vector<std::string> ranNow;
  for (const Migration& migration : MIGRATIONS) {
    if (!applied.contains(migration.name)) {
      // One transaction: a single sync to disk instead of one per statement,
      // and a failing migration leaves none of its statements behind.
      db.transaction([&] {
        for (const std::string& statement : migration.statements) {
          if (stop.stop_requested()) throw std::runtime_error("The database upgrade was stopped.");
          if (!addsExistingColumn(db, statement)) db.execute(statement);
        }
        db.execute("INSERT INTO schema_migrations (name, ran_at) VALUES (?, datetime('now'))",
                   {migration.name});
      });
      ranNow.push_back(migration.name);
    }
    if (migration.name == last) break;
  }
  return ranNow;
}

bool needsUpgrade(Database& db) {
  if (db.select("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'schema_migrations'")
          .empty()) {
    return false;
  }
  const std::set<std::string> applied = appliedMigrations(db);
  return std::ranges::any_of(
      MIGRATIONS, [&](const Migration& migration) { return !applied.contains(migration.name); });
}

}  // namespace vetrolog::store
