#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/time.h"
#include "store/database.h"

namespace vetrolog::collect {

// Where each source's incremental collection stands: one `sync_states` row
// per source that has had an automatic run. Rows are only inserted and
// updated, never deleted.

// The end of the last window the source collected in full; none before its
// first incremental run.
std::optional<core::Instant> syncedUntil(store::Database& db, std::string_view source);

// Writes the outcome of an incremental run of the source: `until` becomes
// its synced_until (or, with keepExisting and a row already there, the stored
// value stays), last_run_at is now, last_error the message or NULL.
void recordSyncState(store::Database& db, std::string_view source, const core::Instant& until,
                     const std::optional<std::string>& error = std::nullopt,
                     bool keepExisting = false);

// The newest last_run_at of all sources, none when no source ever ran.
std::optional<core::Instant> latestSyncRun(store::Database& db);

}  // namespace vetrolog::collect
