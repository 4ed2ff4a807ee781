#include "collect/event_store.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "collect/packed_reader.h"
#include "core/json_helpers.h"
#include "core/text.h"
#include "core/text_relay.h"

namespace vetrolog::collect {
namespace {

std::string insertStatement(std::string_view table, const std::vector<std::string_view>& columns,
                            std::size_t rowCount, std::string_view suffix) {
  std::string names;
  for (const std::string_view column : columns) {
    if (!names.empty()) names += ", ";
    names += column;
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

// Writes `count` rows in statements of at most kRowsPerStatement rows each;
// `appendRow(i, values)` appends the values of row i, one per column.
std::int64_t insertChunks(store::Database& db, std::string_view table,
                          const std::vector<std::string_view>& columns, std::size_t count,
                          std::string_view suffix,
                          const std::function<void(std::size_t, store::Values&)>& appendRow) {
  // Every full chunk has the same text: build it once.
  std::string fullChunkSql;
  std::int64_t affected = 0;
  store::Values values;
  for (std::size_t start = 0; start < count; start += kRowsPerStatement) {
    const std::size_t rows = std::min(kRowsPerStatement, count - start);
    values.clear();
    values.reserve(rows * columns.size());
    for (std::size_t i = start; i < start + rows; ++i) appendRow(i, values);
    if (rows == kRowsPerStatement) {
      if (fullChunkSql.empty()) fullChunkSql = insertStatement(table, columns, rows, suffix);
      affected += db.execute(fullChunkSql, values).rowsAffected;
    } else {
      affected += db.execute(insertStatement(table, columns, rows, suffix), values).rowsAffected;
    }
  }
  return affected;
}

// The columns of an events row as collection writes it, in statement order;
// the last two are the row's instants.
constexpr std::array<std::string_view, 13> kEventColumns = {
    "source", "external_id", "type",   "occurred_at", "ended_at",   "title",     "project",
    "ref",    "url",         "detail", "raw",         "created_at", "updated_at"};
constexpr std::size_t kKeyColumns = 3;
constexpr std::size_t kValueColumns = kEventColumns.size() - 2;

// The values of an events row without its instants, which are the same for
// every row of a window.
using EventValues = std::array<store::Value, kValueColumns>;

store::Value textOrNull(std::optional<std::string>&& text) {
  return text ? store::Value(std::move(*text)) : store::kNull;
}

// The event's texts are moved into the values, not copied.
EventValues eventValues(CollectedEvent&& event) {
  return {std::move(event.source),
          std::move(event.externalId),
          std::move(event.type),
          core::toStoredTime(event.occurredAt),
          textOrNull(core::toStoredTimeOrNull(event.endedAt)),
          core::cutTo(event.title, kTitleMaxCharacters),
          textOrNull(std::move(event.project)),
          textOrNull(std::move(event.ref)),
          textOrNull(std::move(event.url)),
          textOrNull(std::move(event.detail)),
          std::move(event.raw).text()};
}

// The identity of an event, (source, external id, type), seen in the key
// values of a row.
using EventKey = std::array<std::string_view, kKeyColumns>;

struct EventKeyHash {
  std::size_t operator()(const EventKey& key) const {
    const std::hash<std::string_view> hash;
    std::size_t seed = hash(key[0]);
    for (std::size_t i = 1; i < key.size(); ++i) {
      seed ^= hash(key[i]) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    }
    return seed;
  }
};

EventKey keyOf(const EventValues& values) {
  return {std::get<std::string>(values[0]), std::get<std::string>(values[1]),
          std::get<std::string>(values[2])};
}

// Rows in the order their key was first seen; a later row with the same key
// takes the earlier one's place. Rows are held as their finished values, the
// collector's records (a JSON tree each) are not kept. The keys look into the
// rows' own texts, which stay in place: a deque never moves its elements, and
// a replaced row keeps its key values.
class DistinctRows {
 public:
  void put(CollectedEvent&& event) {
    EventValues values = eventValues(std::move(event));
    if (const auto found = positions_.find(keyOf(values)); found != positions_.end()) {
      EventValues& kept = rows_[found->second];
      std::move(values.begin() + kKeyColumns, values.end(), kept.begin() + kKeyColumns);
      return;
    }
    rows_.push_back(std::move(values));
    positions_.emplace(keyOf(rows_.back()), rows_.size() - 1);
  }

  std::size_t size() const { return rows_.size(); }

  // Writes the rows, with `stamp` as both instants, and leaves them empty:
  // their texts go to the statements instead of being copied.
  void write(store::Database& db, const std::string& stamp) {
    std::vector<std::string_view> columns(kEventColumns.begin(), kEventColumns.end());
    insertChunks(db, "events", columns, rows_.size(), kEventConflictClause,
                 [&](std::size_t i, store::Values& out) {
                   for (store::Value& value : rows_[i]) out.push_back(std::move(value));
                   out.emplace_back(stamp);
                   out.emplace_back(stamp);
                 });
  }

 private:
  std::deque<EventValues> rows_;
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

// A stored raw text as a record: an empty one when the text is malformed or
// holds something else than a JSON object.
core::Json rawRecordOf(std::string_view text) {
  core::Json raw = core::parseJsonOr(text, core::Json::object());
  if (!raw.is_object()) return core::Json::object();
  return raw;
}

// A changed field's name as the page shows it.
std::string fieldText(const core::Json& field) {
  return field.is_string() ? field.get<std::string>() : field.dump();
}

// The changed fields kept for a Jira update: a JSON array of the fields'
// values, as SQLite writes it (no white space). An array of plain text
// fields is read here; anything else (escapes, other than printable ASCII,
// values other than text) goes through the JSON parser.
void readFields(std::string_view json, std::vector<std::string>& fields) {
  const auto plainFields = [&] {
    if (json.size() < 2 || json.front() != '[' || json.back() != ']') return false;
    std::size_t i = 1;
    while (i < json.size() - 1) {
      if (json[i] != '"') return false;
      const std::size_t start = ++i;
      while (i < json.size() && json[i] != '"') {
        const auto byte = static_cast<unsigned char>(json[i]);
        if (byte < 0x20 || byte >= 0x7f || byte == '\\') return false;
        ++i;
      }
      if (i >= json.size() - 1) return false;
      fields.emplace_back(json.substr(start, i - start));
      ++i;
      if (json[i] == ',' && i + 1 < json.size() - 1) {
        ++i;
      } else if (i != json.size() - 1) {
        return false;
      }
    }
    return true;
  };
  if (plainFields()) return;
  fields.clear();
  for (const core::Json& field : core::parseJsonOr(json, core::Json::array())) {
    fields.push_back(fieldText(field));
  }
}

// The kept excerpt of an event: a JSON array as SQLite writes it (no white
// space) of whether there is push data (0 or 1), the ref, the commit count,
// the action, the ref type (each text none as null) and the changed fields
// (an array, or null). Read by hand; false, with `excerpt` partly read, when
// a value has another form.
bool readPlainExcerpt(std::string_view json, RawExcerpt& excerpt) {
  PackedReader in(json);
  std::int64_t pushData = 0;
  if (!in.open() || !in.integer(pushData) || !in.comma() || !in.text(excerpt.ref) || !in.comma() ||
      !in.integer(excerpt.commitCount) || !in.comma() || !in.text(excerpt.action) || !in.comma() ||
      !in.text(excerpt.refType) || !in.comma()) {
    return false;
  }
  const std::string_view rest = in.rest();
  if (rest.empty() || rest.back() != ']') return false;
  excerpt.pushData = pushData == 1;
  const std::string_view fields = rest.substr(0, rest.size() - 1);
  if (fields != "null") readFields(fields, excerpt.fields);
  return true;
}

// The same through the JSON parser.
RawExcerpt parsedExcerpt(std::string_view json) {
  RawExcerpt excerpt;
  const core::Json values = core::parseJsonOr(json, core::Json::array());
  if (!values.is_array() || values.size() != 6) return excerpt;
  const auto text = [](const core::Json& value) {
    return value.is_string() ? value.get<std::string>() : std::string();
  };
  excerpt.pushData = values[0] == 1;
  excerpt.ref = text(values[1]);
  if (values[2].is_number_integer()) excerpt.commitCount = values[2].get<std::int64_t>();
  excerpt.action = text(values[3]);
  excerpt.refType = text(values[4]);
  if (values[5].is_array()) {
    for (const core::Json& field : values[5]) excerpt.fields.push_back(fieldText(field));
  }
  return excerpt;
}

// The kept excerpts of the events in [from, to), by event id.
class DayExcerpts {
 public:
  // `room` is the most excerpts expected: the events in the window.
  DayExcerpts(store::Database& db, const store::Values& window, std::size_t room) {
    excerpts_.reserve(room);
    ids_.reserve(room);
    db.forEachRow(
        "SELECT event_id, excerpt FROM day_excerpts WHERE occurred_at >= ? AND occurred_at < ?",
        window, [this](const store::RowCursor& row) {
          RawExcerpt& excerpt = excerpts_.emplace_back();
          const std::string_view json = row.view(1);
          if (!readPlainExcerpt(json, excerpt)) excerpt = parsedExcerpt(json);
          ids_.push_back({row.integer(0), ids_.size()});
        });
    std::sort(ids_.begin(), ids_.end());
  }

  // Moves the excerpt of the event into `excerpt`; leaves that as it is (a
  // new event's empty one) when the event has none.
  void moveInto(std::int64_t id, RawExcerpt& excerpt) {
    const auto found =
        std::lower_bound(ids_.begin(), ids_.end(), std::pair<std::int64_t, std::size_t>{id, 0});
    if (found != ids_.end() && found->first == id) excerpt = std::move(excerpts_[found->second]);
  }

 private:
  std::vector<RawExcerpt> excerpts_;
  // (event id, position in excerpts_), by id.
  std::vector<std::pair<std::int64_t, std::size_t>> ids_;
};

// A text column into a text that is none until read: made in place.
void readOptional(const store::RowCursor& row, int column, std::optional<std::string>& text) {
  if (const std::optional<std::string_view> value = row.optionalView(column)) text.emplace(*value);
}

// Reads the event's day fields (see the migration that packs them): the id,
// time, flag, source, type, end, title, project, ref, link and detail.
void readDayFields(std::string_view json, StoredEvent& event) {
  // Times are plain text.
  std::optional<std::string_view> occurredAt;
  std::optional<std::string_view> endedAt;
  PackedReader in(json);
  const bool read = in.open() && in.integer(event.id) && in.comma() && in.plain(occurredAt) &&
                    in.comma() && in.flag(event.highlighted) && in.comma() &&
                    in.text(event.source) && in.comma() && in.text(event.type) && in.comma() &&
                    in.plain(endedAt) && in.comma() && in.text(event.title) && in.comma() &&
                    in.text(event.project) && in.comma() && in.text(event.ref) && in.comma() &&
                    in.text(event.url) && in.comma() && in.text(event.detail) && in.close();
  if (!read) {
    throw std::runtime_error(fmt::format("The stored fields of an event cannot be read: {}", json));
  }
  event.occurredAt = core::fromStoredTime(occurredAt.value_or(""));
  event.endedAt = core::fromStoredTimeOrNull(endedAt);
}

bool isOne(const store::Value& value) {
  if (const auto* number = std::get_if<std::int64_t>(&value)) return *number == 1;
  if (const auto* real = std::get_if<double>(&value)) return *real == 1.0;
  return false;
}

// Reads the packed fields of the rows that `sql` selects into `events`,
// whose room is the rows counted. The helper reads the rows' fields while
// this thread steps on through the database, and this thread joins it once
// every row is in; each takes the next row not yet taken.
void readDayFieldsBeside(store::Database& db, const std::string& sql, const store::Values& window,
                         DayExcerpts& excerpts, core::HelperThread& helper,
                         std::vector<StoredEvent>& events) {
  const auto read = [&excerpts](std::string_view fields, StoredEvent& event) {
    readDayFields(fields, event);
    excerpts.moveInto(event.id, event.excerpt);
  };
  // Each row is read into its own place: made first, filled by either thread.
  events.resize(events.capacity());
  core::TextRelay relay(events.size());
  std::atomic<std::size_t> taken = 0;
  // The first row that failed, of each thread; one after the other, the
  // earliest one's error would have come out.
  struct Failure {
    std::size_t row = std::numeric_limits<std::size_t>::max();
    std::exception_ptr error;
  };
  const auto readTaken = [&](Failure& failure) {
    for (std::size_t row = taken++;; row = taken++) {
      const std::optional<std::string_view> fields = relay.at(row);
      if (!fields) return;
      try {
        read(*fields, events[row]);
      } catch (...) {
        failure = {row, std::current_exception()};
        return;
      }
    }
  };
  Failure besides;
  Failure here;
  core::HelperThread::Handoff reading = helper.start([&] { readTaken(besides); });
  // Rows past the count, of events stored since: read last.
  std::vector<std::string> later;
  try {
    db.forEachRow(sql, window, [&](const store::RowCursor& row) {
      if (!relay.add(row.view(0))) later.emplace_back(row.view(0));
    });
  } catch (...) {
    relay.close();
    reading.wait();
    // The rows the helper read came first: an error of theirs wins.
    if (besides.error) std::rethrow_exception(besides.error);
    throw;
  }
  relay.close();
  readTaken(here);
  reading.wait();
  const Failure& first = besides.row < here.row ? besides : here;
  if (first.error) std::rethrow_exception(first.error);
  // The day may have lost rows since they were counted.
  events.resize(std::min(events.size(), relay.size()));
  for (const std::string& fields : later) read(fields, events.emplace_back());
}

std::vector<StoredEvent> readEvents(store::Database& db, const core::Instant& from,
                                    const core::Instant& to, bool onlyHighlighted,
                                    EventColumns columns, core::HelperThread* helper) {
  const store::Values window{core::toStoredTime(from), core::toStoredTime(to)};
  const bool every = columns == EventColumns::every;
  // For the day page, no raw text is selected: SQLite then never loads it
  // (it may run over many pages). It reads the day's index alone, which
  // holds the fields the page shows packed in one column; the planner would
  // take the narrower index of the times and look each event up in the table.
  std::string sql =
      every ? "SELECT id, source, type, occurred_at, ended_at, title, project, ref, url, detail, "
              "highlighted, external_id, raw FROM events"
            : "SELECT day_fields FROM events INDEXED BY events_day_index";
  sql += " WHERE occurred_at >= ? AND occurred_at < ?";
  // The day's rows are read in order and the flag tested on each: the
  // highlight's own index would walk every highlighted event of the history
  // and sort what it finds.
  if (onlyHighlighted) sql += " AND +highlighted = 1";
  sql += " ORDER BY occurred_at, id";
  std::vector<StoredEvent> events;
  // Counted first, from the index alone: a long day's events are then made
  // in place, once, instead of moved each time the list outgrows its room.
  // The highlighted ones are few, and counting them would read every row.
  if (!onlyHighlighted) {
    db.forEachRow("SELECT COUNT(*) FROM events WHERE occurred_at >= ? AND occurred_at < ?", window,
                  [&events](const store::RowCursor& row) {
                    events.reserve(static_cast<std::size_t>(row.integer(0)));
                  });
  }
  std::optional<DayExcerpts> excerpts;
  if (!every) excerpts.emplace(db, window, events.capacity());
  if (!every && helper != nullptr && helper->beside() && events.capacity() >= kEventsWorthAHelper) {
    readDayFieldsBeside(db, sql, window, *excerpts, *helper, events);
    return events;
  }
  db.forEachRow(sql, window, [&](const store::RowCursor& row) {
    // By position, in the order of the columns selected above.
    StoredEvent& event = events.emplace_back();
    if (!every) {
      readDayFields(row.view(0), event);
      excerpts->moveInto(event.id, event.excerpt);
      return;
    }
    event.id = row.integer(0);
    event.source = row.view(1);
    event.type = row.view(2);
    event.occurredAt = core::fromStoredTime(row.view(3));
    event.endedAt = core::fromStoredTimeOrNull(row.optionalView(4));
    event.title = row.view(5);
    readOptional(row, 6, event.project);
    readOptional(row, 7, event.ref);
    readOptional(row, 8, event.url);
    readOptional(row, 9, event.detail);
    event.highlighted = isOne(row.value(10));
    event.externalId = row.view(11);
    event.raw = row.isNull(12) ? core::Json::object() : rawRecordOf(row.view(12));
    event.excerpt = excerptOf(*event.raw);
  });
  return events;
}

}  // namespace

std::size_t collectAndStore(store::Database& db, Collector& collector, const core::Instant& from,
                            const core::Instant& to, std::stop_token stop) {
  DistinctRows distinct;
  collector.collect(
      from, to, [&distinct](CollectedEvent event) { distinct.put(std::move(event)); },
      std::move(stop));
  const std::size_t count = distinct.size();
  if (count == 0) return 0;
  // One transaction per window: the window is stored whole or not at all
  // (a failing chunk no longer leaves the chunks before it written), and a
  // single commit instead of one per chunk makes the write much faster. The
  // write lock is taken only now, once every request of the window is done.
  const std::string stamp = core::toStoredTime(core::Instant::now());
  db.transaction([&] { distinct.write(db, stamp); });
  return count;
}

RowRecord toEventRow(const CollectedEvent& event, const core::Instant& now) {
  const std::string stamp = core::toStoredTime(now);
  EventValues values = eventValues(CollectedEvent(event));
  RowRecord row;
  row.reserve(kEventColumns.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    row.push_back({std::string(kEventColumns[i]), std::move(values[i])});
  }
  row.push_back({std::string(kEventColumns[kValueColumns]), stamp});
  row.push_back({std::string(kEventColumns[kValueColumns + 1]), stamp});
  return row;
}

RowRecord toEventRow(const CollectedEvent& event) {
  return toEventRow(event, core::Instant::now());
}

std::int64_t insertRows(store::Database& db, std::string_view table,
                        const std::vector<RowRecord>& rows, std::string_view suffix) {
  if (rows.empty()) return 0;
  requireSameColumns(rows);
  std::vector<std::string_view> columns;
  for (const Field& field : rows.front()) columns.push_back(field.column);
  return insertChunks(db, table, columns, rows.size(), suffix,
                      [&](std::size_t i, store::Values& values) {
                        for (const Field& field : rows[i]) values.push_back(field.value);
                      });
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
  const auto* text = std::get_if<std::string>(&row["raw"]);
  event.raw = text ? rawRecordOf(*text) : core::Json::object();
  event.excerpt = excerptOf(*event.raw);
  event.highlighted = isOne(row["highlighted"]);
  return event;
}

RawExcerpt excerptOf(const core::Json& raw) {
  RawExcerpt excerpt;
  const core::Json* pushData = core::findAt(raw, "push_data");
  excerpt.pushData = pushData != nullptr && !pushData->is_null();
  excerpt.ref =
      core::textAt(raw, {"push_data", "ref"}).value_or(core::textAtOr(raw, {"payload", "ref"}, ""));
  excerpt.commitCount = core::integerAt(raw, {"push_data", "commit_count"})
                            .value_or(core::integerAt(raw, {"payload", "size"}).value_or(0));
  excerpt.action = core::textAtOr(raw, {"push_data", "action"}, "");
  excerpt.refType = core::textAtOr(raw, {"push_data", "ref_type"}, "");
  for (const core::Json& item : core::listAt(raw, "items")) {
    const core::Json* field = core::findAt(item, "field");
    if (field != nullptr && !field->is_null()) excerpt.fields.push_back(fieldText(*field));
  }
  return excerpt;
}

std::vector<StoredEvent> eventsBetween(store::Database& db, const core::Instant& from,
                                       const core::Instant& to, bool onlyHighlighted,
                                       EventColumns columns) {
  return readEvents(db, from, to, onlyHighlighted, columns, nullptr);
}

std::vector<StoredEvent> dayEventsBetween(store::Database& db, const core::Instant& from,
                                          const core::Instant& to, bool onlyHighlighted,
                                          core::HelperThread& helper) {
  return readEvents(db, from, to, onlyHighlighted, EventColumns::forDayPage, &helper);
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

std::optional<std::string_view> pushBranch(const StoredEvent& event) {
  if (std::string_view(event.type) != event_types::kPush) return std::nullopt;
  constexpr std::string_view kHeads = "refs/heads/";
  std::string_view branch = event.excerpt.ref;
  if (const std::size_t at = branch.find(kHeads); at != std::string_view::npos) {
    branch.remove_prefix(at + kHeads.size());
  }
  if (branch.empty()) return std::nullopt;
  return branch;
}

std::int64_t pushCommitCount(const StoredEvent& event) {
  return event.excerpt.commitCount;
}

}  // namespace vetrolog::collect
