#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "collect/collector.h"
#include "collect/event.h"
#include "core/helper_thread.h"
#include "core/json.h"
#include "core/time.h"
#include "store/database.h"

namespace vetrolog::collect {

// One column of a row to insert.
struct Field {
  std::string column;
  store::Value value;
};
// A row to insert: its columns in statement order.
using RowRecord = std::vector<Field>;

// Most rows one INSERT statement carries.
inline constexpr std::size_t kRowsPerStatement = 200;

// The upsert of collected events: a re-collected event renews its data and
// `updated_at`, never its id, key, `highlighted` or `created_at`.
inline constexpr std::string_view kEventConflictClause =
    "ON CONFLICT (source, external_id, type) DO UPDATE SET occurred_at = excluded.occurred_at, "
    "ended_at = excluded.ended_at, title = excluded.title, project = excluded.project, "
    "ref = excluded.ref, url = excluded.url, detail = excluded.detail, raw = excluded.raw, "
    "updated_at = excluded.updated_at";

// Longest title stored, in characters.
inline constexpr std::size_t kTitleMaxCharacters = 255;

// Runs the collector over [from, to), de-duplicates what it yields (a later
// event with the same source, external id and type replaces the earlier
// one's values and keeps its place) and upserts the events. Returns the
// number of distinct events. When the collector or a write fails, the error
// propagates and nothing of the window is stored. `stop` is handed to the
// collector. The window's rows are written in one transaction, so the call
// must not be made inside another one on the same connection.
std::size_t collectAndStore(store::Database& db, Collector& collector, const core::Instant& from,
                            const core::Instant& to, std::stop_token stop = {});

// The `events` row of a collected event: source, external_id, type,
// occurred_at, ended_at, title, project, ref, url, detail, raw, created_at,
// updated_at, both instants of the row being `now`.
RowRecord toEventRow(const CollectedEvent& event, const core::Instant& now);
RowRecord toEventRow(const CollectedEvent& event);

// Writes rows with multi-row INSERT statements of at most kRowsPerStatement
// rows each, `suffix` appended to every statement, and returns the sum of
// the rows affected. Every row must have the columns of the first row in the
// same order (std::invalid_argument otherwise, before anything is written).
// The statements are not wrapped in a transaction: callers that need the
// rows all or nothing open one around the call.
std::int64_t insertRows(store::Database& db, std::string_view table,
                        const std::vector<RowRecord>& rows, std::string_view suffix = {});

// "?, ?, ?" with n marks.
std::string placeholders(std::size_t n);

// A JSON column read leniently: text through core::parseJsonOr, any other
// value (NULL, a number) the fallback.
core::Json jsonColumnOr(const store::Value& value, core::Json fallback);

// The stored event of an `events` row selected with at least the columns
// that eventsBetween reads.
StoredEvent fromEventRow(const store::Row& row);

// What the day page reads of a raw record.
RawExcerpt excerptOf(const core::Json& raw);

// What eventsBetween reads of each event.
enum class EventColumns {
  // Every column: each event's `raw`, and its excerpt made from it.
  every,
  // What the day page shows. Of the raw records, only the excerpts kept
  // beside the events for pushes and Jira updates: `raw` stays none and other
  // events get an empty excerpt, so no raw text is loaded, however long it
  // is. `externalId`, which only collection needs, stays empty.
  forDayPage,
};

// Stored events with occurred_at in [from, to), oldest first; events of the
// same second in the order of their ids.
std::vector<StoredEvent> eventsBetween(store::Database& db, const core::Instant& from,
                                       const core::Instant& to, bool onlyHighlighted = false,
                                       EventColumns columns = EventColumns::every);

// From this many events on, a day is worth reading and building with a
// helper thread: for fewer, handing work over costs more than it saves.
inline constexpr std::size_t kEventsWorthAHelper = 200;

// eventsBetween with EventColumns::forDayPage. A long day's stored fields
// are read on `helper` while this thread steps through the database.
std::vector<StoredEvent> dayEventsBetween(store::Database& db, const core::Instant& from,
                                          const core::Instant& to, bool onlyHighlighted,
                                          core::HelperThread& helper);

// Sets or clears the highlight of the rows with the given ids; returns the
// number of rows changed. An empty list runs no statement.
std::int64_t setHighlighted(store::Database& db, const std::vector<std::int64_t>& ids, bool on);

// The branch of a stored push ("feature/x" for "refs/heads/feature/x"), none
// for other events or when the push names no ref. It looks into the event.
std::optional<std::string_view> pushBranch(const StoredEvent& event);

// The number of commits of a stored push; 0 when it does not say.
std::int64_t pushCommitCount(const StoredEvent& event);

}  // namespace vetrolog::collect
