#include "collect/event_store.h"

#include <fmt/format.h>

#include <functional>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "core/json_helpers.h"
#include "core/text.h"

namespace vetrolog::collect {
namespace {

store::Value textOrNull(const std::optional<std::string>& text) {
  return text ? store::Value(*text) : store::kNull;
}

// The identity of an event: one row per (source, external id, type).
struct EventKey {
  std::string source;
  std::string externalId;
  std::string type;
  bool operator==(const EventKey&) const = default;
};

struct EventKeyHash {
  std::size_t operator()(const EventKey& key) const {
    const std::hash<std::string> hash;
    std::size_t seed = hash(key.source);
    for (const std::string* part : {&key.externalId, &key.type}) {
      seed ^= hash(*part) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    }
    return seed;
  }
};

// Rows in the order their key was first seen; a later row with the same key
// takes the earlier one's place.
class DistinctRows {
 public:
  void put(const CollectedEvent& event) {
    RowRecord row = toEventRow(event);
    auto [found, inserted] =
        positions_.try_emplace(EventKey{event.source, event.externalId, event.type}, rows_.size());
    if (inserted) {
      rows_.push_back(std::move(row));
    } else {
      rows_[found->second] = std::move(row);
    }
  }
  const std::vector<RowRecord>& rows() const { return rows_; }

 private:
  std::vector<RowRecord> rows_;
  std::unordered_map<EventKey, std::size_t, EventKeyHash> positions_;
};

void requireSameColumns(const std::vector<RowRecord>& rows) {
  const RowRecord& first = rows.front();
  if (first.empty()) throw std::invalid_argument("A row to insert has no columns");
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const RowRecord& row = rows[i];
    bool same = row.size() == first.size();
    for (std::size_t c = 0; same && c < row.size(); ++c) same = row[c].column == first[c].column;
    if (!same) {
      throw std::invalid_argument(
          fmt::format("Row {} to insert does not have the columns of the first row", i + 1));
    }
  }
}

std::string insertStatement(std::string_view table, const RowRecord& columns, std::size_t rowCount,
                            std::string_view suffix) {
  std::string names;
  for (const Field& field : columns) {
    if (!names.empty()) names += ", ";
    names += field.column;
  }
  const std::string group = "(" + placeholders(columns.size()) + ")";
  std::string sql = fmt::format("INSERT INTO {} ({}) VALUES ", table, names);
  sql.reserve(sql.size() + rowCount * (group.size() + 2) + suffix.size() + 1);
  for (std::size_t i = 0; i < rowCount; ++i) {
    if (i > 0) sql += ", ";
    sql += group;
  }
  if (!suffix.empty()) {
    sql += ' ';
    sql += suffix;
  }
  return core::trim(sql);
}

// Text that is not UTF-8 (a calendar file in another encoding) is kept with
// replacement characters rather than failing the whole window.
std::string rawText(const core::Json& raw) {
  return raw.dump(-1, ' ', false, core::Json::error_handler_t::replace);
}

// A stored raw text as a record: an empty one when the text is malformed or
// holds something else than a JSON object.
core::Json rawRecordOf(std::string_view text) {
  core::Json raw = core::parseJsonOr(text, core::Json::object());
  if (!raw.is_object()) return core::Json::object();
  return raw;
}

bool isOne(const store::Value& value) {
  if (const auto* number = std::get_if<std::int64_t>(&value)) return *number == 1;
  if (const auto* real = std::get_if<double>(&value)) return *real == 1.0;
  return false;
}

}  // namespace

std::size_t collectAndStore(store::Database& db, Collector& collector, const core::Instant& from,
                            const core::Instant& to, std::stop_token stop) {
  DistinctRows distinct;
  collector.collect(
      from, to, [&distinct](CollectedEvent event) { distinct.put(event); }, std::move(stop));
  const std::vector<RowRecord>& rows = distinct.rows();
  if (rows.empty()) return 0;
  // One transaction per window: the window is stored whole or not at all
  // (a failing chunk no longer leaves the chunks before it written), and a
  // single commit instead of one per chunk makes the write much faster. The
  // write lock is taken only now, once every request of the window is done.
  db.transaction([&] { insertRows(db, "events", rows, kEventConflictClause); });
  return rows.size();
}

RowRecord toEventRow(const CollectedEvent& event, const core::Instant& now) {
  const std::string stamp = core::toStoredTime(now);
  return {
      {"source", event.source},
      {"external_id", event.externalId},
      {"type", event.type},
      {"occurred_at", core::toStoredTime(event.occurredAt)},
      {"ended_at", textOrNull(core::toStoredTimeOrNull(event.endedAt))},
      {"title", core::cutTo(event.title, kTitleMaxCharacters)},
      {"project", textOrNull(event.project)},
      {"ref", textOrNull(event.ref)},
      {"url", textOrNull(event.url)},
      {"detail", textOrNull(event.detail)},
      {"raw", event.raw ? rawText(*event.raw) : std::string("{}")},
      {"created_at", stamp},
      {"updated_at", stamp},
  };
}

RowRecord toEventRow(const CollectedEvent& event) {
  return toEventRow(event, core::Instant::now());
}

std::int64_t insertRows(store::Database& db, std::string_view table,
                        const std::vector<RowRecord>& rows, std::string_view suffix) {
  if (rows.empty()) return 0;
  requireSameColumns(rows);
  const RowRecord& columns = rows.front();
  // Every full chunk has the same text: build it once.
  std::string fullChunkSql;
  std::int64_t affected = 0;
  store::Values values;
  for (std::size_t start = 0; start < rows.size(); start += kRowsPerStatement) {
    const std::size_t count = std::min(kRowsPerStatement, rows.size() - start);
    values.clear();
    values.reserve(count * columns.size());
    for (std::size_t i = start; i < start + count; ++i) {
      for (const Field& field : rows[i]) values.push_back(field.value);
    }
    if (count == kRowsPerStatement) {
      if (fullChunkSql.empty()) fullChunkSql = insertStatement(table, columns, count, suffix);
      affected += db.execute(fullChunkSql, values).rowsAffected;
    } else {
      affected += db.execute(insertStatement(table, columns, count, suffix), values).rowsAffected;
    }
  }
  return affected;
}

std::string placeholders(std::size_t n) {
  std::string marks;
  marks.reserve(n * 3);
  for (std::size_t i = 0; i < n; ++i) marks += i == 0 ? "?" : ", ?";
  return marks;
}

core::Json jsonColumnOr(const store::Value& value, core::Json fallback) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    return core::parseJsonOr(std::string_view(*text), std::move(fallback));
  }
  return fallback;
}

StoredEvent fromEventRow(const store::Row& row) {
  StoredEvent event;
  event.id = row.integer("id");
  event.source = row.text("source");
  event.externalId = row.text("external_id");
  event.type = row.text("type");
  event.occurredAt = core::fromStoredTime(row.text("occurred_at"));
  event.endedAt = core::fromStoredTimeOrNull(row.optionalText("ended_at"));
  event.title = row.text("title");
  event.project = row.optionalText("project");
  event.ref = row.optionalText("ref");
  event.url = row.optionalText("url");
  event.detail = row.optionalText("detail");
  if (const auto* text = std::get_if<std::string>(&row["raw"])) event.raw = rawRecordOf(*text);
  event.highlighted = isOne(row["highlighted"]);
  return event;
}

std::vector<StoredEvent> eventsBetween(store::Database& db, const core::Instant& from,
                                       const core::Instant& to, bool onlyHighlighted,
                                       RawRecords raw) {
  // A NULL in place of a raw text that is not read: SQLite then never loads
  // the value (it may run over many pages).
  std::string sql = fmt::format(
      "SELECT id, source, external_id, type, occurred_at, ended_at, title, project, ref, url, "
      "detail, {}, highlighted FROM events WHERE occurred_at >= ? AND occurred_at < ?",
      raw == RawRecords::every
          ? "raw"
          : "CASE WHEN type = 'push' OR (source = 'jira' AND type = 'update') THEN raw END");
  if (onlyHighlighted) sql += " AND highlighted = 1";
  sql += " ORDER BY occurred_at, id";
  std::vector<StoredEvent> events;
  db.forEachRow(sql, {core::toStoredTime(from), core::toStoredTime(to)},
                [&](const store::RowCursor& row) {
                  // By position, in the order of the columns selected above.
                  StoredEvent& event = events.emplace_back();
                  event.id = row.integer(0);
                  event.source = row.text(1);
                  event.externalId = row.text(2);
                  event.type = row.text(3);
                  event.occurredAt = core::fromStoredTime(row.view(4));
                  if (!row.isNull(5)) event.endedAt = core::fromStoredTimeOrNull(row.view(5));
                  event.title = row.text(6);
                  event.project = row.optionalText(7);
                  event.ref = row.optionalText(8);
                  event.url = row.optionalText(9);
                  event.detail = row.optionalText(10);
                  if (!row.isNull(11)) event.raw = rawRecordOf(row.view(11));
                  event.highlighted = isOne(row.value(12));
                });
  return events;
}

std::int64_t setHighlighted(store::Database& db, const std::vector<std::int64_t>& ids, bool on) {
  if (ids.empty()) return 0;
  store::Values values;
  values.reserve(ids.size() + 1);
  values.emplace_back(std::int64_t{on ? 1 : 0});
  for (const std::int64_t id : ids) values.emplace_back(id);
  return db
      .execute("UPDATE events SET highlighted = ? WHERE id IN (" + placeholders(ids.size()) + ")",
               values)
      .rowsAffected;
}

std::optional<std::string> pushBranch(const StoredEvent& event) {
  if (event.type != event_types::kPush) return std::nullopt;
  const std::string ref = core::textAt(event.raw, {"push_data", "ref"})
                              .value_or(core::textAtOr(event.raw, {"payload", "ref"}, ""));
  std::string branch = core::textAfter(ref, "refs/heads/");
  if (branch.empty()) return std::nullopt;
  return branch;
}

std::int64_t pushCommitCount(const StoredEvent& event) {
  if (auto count = core::integerAt(event.raw, {"push_data", "commit_count"})) return *count;
  return core::integerAt(event.raw, {"payload", "size"}).value_or(0);
}

}  // namespace vetrolog::collect
