#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace vetrolog::store {

// A value bound to a "?" placeholder or read from a column.
using Value = std::variant<std::monostate, std::int64_t, double, std::string>;
using Values = std::vector<Value>;

inline const Value kNull{};

// The column names of a result, in statement order (the alias where one is
// given); shared by all rows of the result.
using ColumnNames = std::shared_ptr<const std::vector<std::string>>;

// One result row: its values in column order, readable by name or position.
class Row {
 public:
  Row(ColumnNames names, std::vector<Value> values)
      : names_(std::move(names)), values_(std::move(values)) {}

  // Throws std::out_of_range for a column the row does not have.
  const Value& operator[](const std::string& column) const;
  const Value& at(std::size_t position) const { return values_.at(position); }
  std::size_t size() const { return values_.size(); }
  bool isNull(const std::string& column) const;
  // Text of a TEXT column; integers and doubles are given in decimal; null throws.
  std::string text(const std::string& column) const;
  std::optional<std::string> optionalText(const std::string& column) const;
  std::int64_t integer(const std::string& column) const;
  std::optional<std::int64_t> optionalInteger(const std::string& column) const;

 private:
  ColumnNames names_;
  std::vector<Value> values_;
};

// The current row of a statement being stepped, read in place by position:
// nothing is copied that is not asked for. Valid only during the callback
// that receives it.
class RowCursor {
 public:
  explicit RowCursor(sqlite3_stmt* statement) : statement_(statement) {}

  std::size_t size() const;
  bool isNull(int column) const;
  // The column's text; empty for NULL. Valid until the next read of the row.
  std::string_view view(int column) const;
  std::string text(int column) const { return std::string(view(column)); }
  std::optional<std::string> optionalText(int column) const;
  // The column's text in place; none for NULL. Valid until the next read of the row.
  std::optional<std::string_view> optionalView(int column) const;
  // Zero for NULL and text that is not a number.
  std::int64_t integer(int column) const;
  Value value(int column) const;
  const char* columnName(int column) const;

 private:
  sqlite3_stmt* statement_;
};

using Rows = std::vector<Row>;

struct ExecuteResult {
  std::int64_t rowsAffected = 0;
  std::optional<std::int64_t> lastInsertId;
};

// One SQLite connection. Not shared between threads: a background job opens
// its own connection to the same file. The statements used most recently
// stay prepared, so a statement run again (a chunk of a batch insert, a
// day query) is not parsed again.
class Database {
 public:
  // Opens (and creates when missing) the file read-write, in WAL mode with a
  // busy timeout. Throws std::runtime_error with SQLite's message.
  static Database open(const std::filesystem::path& file);

  Database(Database&&) noexcept;
  Database& operator=(Database&&) noexcept;
  ~Database();

  Rows select(const std::string& sql, const Values& values = {});
  // Runs a query and hands each result row to `visit` as it is stepped,
  // without building a Row: for reads where the copies would cost.
  template <typename Visit>
  void forEachRow(const std::string& sql, const Values& values, Visit&& visit) {
    Query query(*this, sql, values);
    while (query.next()) visit(query.row());
  }
  ExecuteResult execute(const std::string& sql, const Values& values = {});

  // Runs `work` inside BEGIN IMMEDIATE ... COMMIT, rolling back when it throws.
  template <typename Work>
  void transaction(Work&& work) {
    execute("BEGIN IMMEDIATE");
    try {
      work();
      execute("COMMIT");
    } catch (...) {
      // A failed COMMIT leaves the transaction open: end it too. The first
      // error is the one worth reporting.
      rollbackQuietly();
      throw;
    }
  }

  const std::filesystem::path& file() const { return file_; }

  // Makes the statement running on this connection, on whatever thread, fail
  // as interrupted, and the statements started until it ends; safe to call
  // from another thread while the connection is open.
  void interrupt();

  // Tells whether the database may have changed between two calls: the
  // stamps differ after any write through this connection or a commit by
  // another one. Equal stamps mean that nothing changed.
  struct ChangeStamp {
    std::int64_t dataVersion = 0;
    std::int64_t ownChanges = 0;
    friend bool operator==(const ChangeStamp&, const ChangeStamp&) = default;
  };
  ChangeStamp changeStamp();

  // Rolls back an open transaction, ignoring errors; nothing when none is open.
  void rollbackQuietly() noexcept;

  // Called with the text of every statement before it runs (tests count and
  // inspect statements with it); an empty function removes it.
  using StatementObserver = std::function<void(const std::string& sql)>;
  void setStatementObserver(StatementObserver observer) { observer_ = std::move(observer); }

 private:
  struct Closer {
    void operator()(sqlite3* handle) const;
  };
  class StatementCache;
  class CachedStatement;

  // A query being stepped, its statement on loan from the cache.
  class Query {
   public:
    Query(Database& db, const std::string& sql, const Values& values);
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;
    ~Query();
    // Steps to the next row; false after the last. Throws on an error.
    bool next();
    const RowCursor& row() const { return cursor_; }

   private:
    sqlite3* handle_;
    std::unique_ptr<CachedStatement> statement_;
    RowCursor cursor_;
  };

  Database(std::unique_ptr<sqlite3, Closer> handle, std::filesystem::path file);

  std::unique_ptr<sqlite3, Closer> handle_;
  // Declared after the handle so that its statements are finalized first.
  std::unique_ptr<StatementCache> statements_;
  std::filesystem::path file_;
  StatementObserver observer_;
};

// The application's data file inside the configuration directory; the
// directory is created when missing.
std::filesystem::path appDatabasePath(const std::filesystem::path& configDir);
Database openAppDatabase(const std::filesystem::path& configDir);

}  // namespace vetrolog::store
