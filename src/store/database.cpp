#include "store/database.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <charconv>
#include <new>
#include <stdexcept>
#include <system_error>

namespace vetrolog::store {
namespace {

constexpr int kBusyTimeoutMs = 5000;

struct StatementCloser {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementCloser>;

[[noreturn]] void fail(sqlite3* handle, const std::string& what) {
  // Another connection kept the write lock for the whole busy time-out: say
  // so in words a user can act on, rather than SQLite's "database is locked".
  if ((sqlite3_extended_errcode(handle) & 0xff) == SQLITE_BUSY) {
    throw std::runtime_error(fmt::format(
        "The database stayed busy with another write for {} seconds; nothing was written. "
        "Try again in a moment.",
        kBusyTimeoutMs / 1000));
  }
  throw std::runtime_error(fmt::format("{}: {}", what, sqlite3_errmsg(handle)));
}

// One statement per call: SQLite would run only the first of several, and an
// empty text gives no statement at all.
Statement prepare(sqlite3* handle, const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(handle, sql.c_str(), static_cast<int>(sql.size()), &raw, &tail) !=
      SQLITE_OK) {
    fail(handle, "SQL error");
  }
  Statement statement(raw);
  if (!statement) throw std::runtime_error("SQL error: the SQL text holds no statement");
  const std::string_view rest(tail, static_cast<std::size_t>(sql.c_str() + sql.size() - tail));
  if (rest.find_first_not_of(" \t\r\n;") != std::string_view::npos) {
    throw std::runtime_error("SQL error: the SQL text holds more than one statement");
  }
  return statement;
}

// Values are bound without a copy: they outlive the statement's run, and the
// bindings are cleared before the statement goes back to the cache.
void bind(sqlite3* handle, sqlite3_stmt* statement, const Values& values) {
  const int expected = sqlite3_bind_parameter_count(statement);
  if (expected != static_cast<int>(values.size())) {
    throw std::runtime_error(
        fmt::format("SQL error: the statement takes {} values, {} given", expected, values.size()));
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    const int index = static_cast<int>(i) + 1;
    const int rc = std::visit(
        [&](const auto& value) -> int {
          using T = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<T, std::monostate>) {
            return sqlite3_bind_null(statement, index);
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            return sqlite3_bind_int64(statement, index, value);
          } else if constexpr (std::is_same_v<T, double>) {
            return sqlite3_bind_double(statement, index, value);
          } else {
            return sqlite3_bind_text(statement, index, value.data(), static_cast<int>(value.size()),
                                     SQLITE_STATIC);
          }
        },
        values[i]);
    if (rc != SQLITE_OK) fail(handle, "SQL error");
  }
}

// The column's value, read in place. The statement's own accessors take the
// connection's mutex on every call; this connection has none (it is opened
// with SQLITE_OPEN_NOMUTEX and used by one thread), so its values are read
// directly, with one look-up of the column instead of one per accessor.
sqlite3_value* columnOf(sqlite3_stmt* statement, int column) {
  return sqlite3_column_value(statement, column);
}

Value columnValue(sqlite3_stmt* statement, int column) {
  sqlite3_value* value = columnOf(statement, column);
  switch (sqlite3_value_type(value)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_value_int64(value));
    case SQLITE_FLOAT:
      return sqlite3_value_double(value);
    case SQLITE_NULL:
      return kNull;
    default: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
      if (text == nullptr) throw std::bad_alloc();
      return std::string(text, static_cast<std::size_t>(sqlite3_value_bytes(value)));
    }
  }
}

constexpr std::size_t kCachedStatements = 16;

}  // namespace

// Prepared statements by SQL text, most recently used first. A statement in
// use is taken out, so a nested run of the same text prepares its own.
class Database::StatementCache {
 public:
  struct Entry {
    std::string sql;
    Statement statement;
  };

  Entry take(sqlite3* handle, const std::string& sql) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->sql == sql) {
        Entry entry = std::move(*it);
        entries_.erase(it);
        return entry;
      }
    }
    return Entry{sql, prepare(handle, sql)};
  }

  void give(Entry entry) {
    sqlite3_reset(entry.statement.get());
    sqlite3_clear_bindings(entry.statement.get());
    entries_.insert(entries_.begin(), std::move(entry));
    if (entries_.size() > kCachedStatements) entries_.pop_back();
  }

 private:
  std::vector<Entry> entries_;
};

// A statement on loan from the cache, given back (reset and unbound) when
// the run ends, whether it ended well or not.
class Database::CachedStatement {
 public:
  CachedStatement(Database& db, const std::string& sql, const Values& values)
      : cache_(*db.statements_), entry_(cache_.take(db.handle_.get(), sql)) {
    bind(db.handle_.get(), get(), values);
  }
  CachedStatement(const CachedStatement&) = delete;
  CachedStatement& operator=(const CachedStatement&) = delete;
  ~CachedStatement() { cache_.give(std::move(entry_)); }
  sqlite3_stmt* get() const { return entry_.statement.get(); }

 private:
  StatementCache& cache_;
  StatementCache::Entry entry_;
};

const Value& Row::operator[](const std::string& column) const {
  // A handful of columns: a look along them beats a map built per row.
  const std::vector<std::string>& names = *names_;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == column) return values_[i];
  }
  throw std::out_of_range("No column " + column + " in the row");
}

std::size_t RowCursor::size() const {
  return static_cast<std::size_t>(sqlite3_column_count(statement_));
}

bool RowCursor::isNull(int column) const {
  return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

std::string_view RowCursor::view(int column) const {
  sqlite3_value* value = columnOf(statement_, column);
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  if (text == nullptr) return {};
  return {text, static_cast<std::size_t>(sqlite3_value_bytes(value))};
}

std::optional<std::string_view> RowCursor::optionalView(int column) const {
  // SQLite gives no text for NULL alone (or when out of memory).
  sqlite3_value* value = columnOf(statement_, column);
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  if (text == nullptr) {
    if (sqlite3_value_type(value) != SQLITE_NULL) throw std::bad_alloc();
    return std::nullopt;
  }
  return std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(value)));
}

std::optional<std::string> RowCursor::optionalText(int column) const {
  const std::optional<std::string_view> text = optionalView(column);
  if (!text) return std::nullopt;
  return std::string(*text);
}

std::int64_t RowCursor::integer(int column) const {
  return sqlite3_column_int64(statement_, column);
}

Value RowCursor::value(int column) const {
  return columnValue(statement_, column);
}

const char* RowCursor::columnName(int column) const {
  return sqlite3_column_name(statement_, column);
}

bool Row::isNull(const std::string& column) const {
  return std::holds_alternative<std::monostate>((*this)[column]);
}

std::optional<std::string> Row::optionalText(const std::string& column) const {
  const Value& value = (*this)[column];
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* number = std::get_if<std::int64_t>(&value)) return std::to_string(*number);
  if (const auto* real = std::get_if<double>(&value)) return fmt::format("{}", *real);
  return std::nullopt;
}

std::string Row::text(const std::string& column) const {
  auto value = optionalText(column);
  if (!value) throw std::runtime_error("Column " + column + " is null");
  return *value;
}

std::optional<std::int64_t> Row::optionalInteger(const std::string& column) const {
  const Value& value = (*this)[column];
  if (const auto* number = std::get_if<std::int64_t>(&value)) return *number;
  if (const auto* real = std::get_if<double>(&value)) return static_cast<std::int64_t>(*real);
  if (const auto* text = std::get_if<std::string>(&value)) {
    std::int64_t number = 0;
    const char* end = text->data() + text->size();
    const auto [stop, error] = std::from_chars(text->data(), end, number);
    if (error == std::errc() && stop == end) return number;
  }
  return std::nullopt;
}

std::int64_t Row::integer(const std::string& column) const {
  auto value = optionalInteger(column);
  if (!value) throw std::runtime_error("Column " + column + " is not an integer");
  return *value;
}

void Database::Closer::operator()(sqlite3* handle) const {
  sqlite3_close_v2(handle);
}

Database::Database(std::unique_ptr<sqlite3, Closer> handle, std::filesystem::path file)
    : handle_(std::move(handle)),
      statements_(std::make_unique<StatementCache>()),
      file_(std::move(file)) {}
Database::Database(Database&&) noexcept = default;
Database& Database::operator=(Database&&) noexcept = default;
Database::~Database() = default;

Database Database::open(const std::filesystem::path& file) {
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(file.c_str(), &raw,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  std::unique_ptr<sqlite3, Closer> handle(raw);
  if (rc != SQLITE_OK) {
    const std::string reason = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    throw std::runtime_error(fmt::format("Cannot open the database {}: {}", file.string(), reason));
  }
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  sqlite3_extended_result_codes(raw, 1);
  Database database(std::move(handle), file);
  database.select("PRAGMA journal_mode = WAL");
  database.execute("PRAGMA foreign_keys = ON");
  // A day is read again on every render: 16 MiB of pages (SQLite's default
  // is 2) keep a long day's rows in memory between renders, also where long
  // raw texts leave only a few rows on each page.
  database.execute("PRAGMA cache_size = -16384");
  return database;
}

void Database::interrupt() {
  sqlite3_interrupt(handle_.get());
}

Rows Database::select(const std::string& sql, const Values& values) {
  Rows rows;
  ColumnNames names;
  forEachRow(sql, values, [&](const RowCursor& cursor) {
    const int count = static_cast<int>(cursor.size());
    // Read after the first step: a kept statement is prepared again there
    // when the schema changed, and "SELECT *" may then have other columns.
    if (!names) {
      std::vector<std::string> columns;
      columns.reserve(static_cast<std::size_t>(count));
      for (int i = 0; i < count; ++i) columns.emplace_back(cursor.columnName(i));
      names = std::make_shared<const std::vector<std::string>>(std::move(columns));
    }
    std::vector<Value> row;
    row.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) row.push_back(cursor.value(i));
    rows.emplace_back(names, std::move(row));
  });
  return rows;
}

Database::Query::Query(Database& db, const std::string& sql, const Values& values)
    : handle_(db.handle_.get()), cursor_(nullptr) {
  if (db.observer_) db.observer_(sql);
  statement_ = std::make_unique<CachedStatement>(db, sql, values);
  cursor_ = RowCursor(statement_->get());
}

Database::Query::~Query() = default;

bool Database::Query::next() {
  const int rc = sqlite3_step(statement_->get());
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE) fail(handle_, "SQL error");
  return false;
}

ExecuteResult Database::execute(const std::string& sql, const Values& values) {
  if (observer_) observer_(sql);
  const CachedStatement statement(*this, sql, values);
  int rc;
  while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) fail(handle_.get(), "SQL error");
  ExecuteResult result;
  result.rowsAffected = sqlite3_changes64(handle_.get());
  const auto lastId = sqlite3_last_insert_rowid(handle_.get());
  if (lastId != 0) result.lastInsertId = lastId;
  return result;
}

Database::ChangeStamp Database::changeStamp() {
  ChangeStamp stamp;
  // SQLite's data version sees only other connections' commits; the count of
  // rows changed sees this connection's writes, including those undone.
  forEachRow("PRAGMA data_version", {},
             [&stamp](const RowCursor& row) { stamp.dataVersion = row.integer(0); });
  stamp.ownChanges = sqlite3_total_changes64(handle_.get());
  return stamp;
}

void Database::rollbackQuietly() noexcept {
  if (sqlite3_get_autocommit(handle_.get())) return;
  try {
    execute("ROLLBACK");
  } catch (const std::exception&) {
  }
}

std::filesystem::path appDatabasePath(const std::filesystem::path& configDir) {
  return configDir / "vetrolog.db";
}

Database openAppDatabase(const std::filesystem::path& configDir) {
  std::error_code error;
  std::filesystem::create_directories(configDir, error);
  if (error || !std::filesystem::is_directory(configDir)) {
    throw std::runtime_error(
        fmt::format("Cannot create the configuration directory {}: {}", configDir.string(),
                    error ? error.message() : "a file of that name is in the way"));
  }
  return Database::open(appDatabasePath(configDir));
}

}  // namespace vetrolog::store
