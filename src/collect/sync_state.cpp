/*
 * Keeps one progress row per source in sync_states, written by an upsert and read back per source
 * or as the newest run.
 */
#include "collect/sync_state.h"

#include <cstdint>

namespace vetrolog::collect {

std::optional<core::Instant> syncedUntil(store::Database& db, std::string_view source) {
  const store::Rows rows =
      db.select("SELECT synced_until FROM sync_states WHERE source = ?", {std::string(source)});
  if (rows.empty()) return std::nullopt;
  return core::fromStoredTime(rows.front().text("synced_until"));
}

void recordSyncState(store::Database& db, std::string_view source, const core::Instant& until,
                     const std::optional<std::string>& error, bool keepExisting) {
  // The last parameter feeds the CASE, which applies only to an existing row: there the bare
  // synced_until is the stored value and excluded holds the new one. A first run therefore stores
  // `until` even with keepExisting.
  db.execute(
      "INSERT INTO sync_states (source, synced_until, last_run_at, last_error) VALUES (?, ?, ?, ?) "
      "ON CONFLICT (source) DO UPDATE SET "
      "synced_until = CASE WHEN ? THEN synced_until ELSE excluded.synced_until END, "
      "last_run_at = excluded.last_run_at, last_error = excluded.last_error",
      {std::string(source), core::toStoredTime(until), core::toStoredTime(core::Instant::now()),
       error ? store::Value(*error) : store::kNull, std::int64_t{keepExisting ? 1 : 0}});
}

std::optional<core::Instant> latestSyncRun(store::Database& db) {
  // MAX over an empty table still returns one row, holding NULL, so the column is read as
  // optional.
  const store::Rows rows = db.select("SELECT MAX(last_run_at) AS last FROM sync_states");
  if (rows.empty()) return std::nullopt;
  return core::fromStoredTimeOrNull(rows.front().optionalText("last"));
}

}  // namespace vetrolog::collect
