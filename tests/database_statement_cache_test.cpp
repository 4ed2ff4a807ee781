#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "store/database.h"
#include "support/temp_dir.h"

namespace vetrolog::store {
namespace {

// Statements stay prepared between runs; these cases make sure a reused
// statement behaves exactly like a fresh one.
class StatementCache : public ::testing::Test {
 protected:
  StatementCache() : db_(Database::open(dir_.path() / "cache.db")) {
    db_.execute("CREATE TABLE t (k TEXT PRIMARY KEY, n INTEGER)");
  }
  std::int64_t count() { return db_.select("SELECT COUNT(*) AS c FROM t")[0].integer("c"); }

  test::TempDir dir_;
  Database db_;
};

TEST_F(StatementCache, AReusedStatementBindsItsNewValues) {
  const std::string insert = "INSERT INTO t (k, n) VALUES (?, ?)";
  db_.execute(insert, {"a", std::int64_t{1}});
  db_.execute(insert, {"b", kNull});
  const std::string query = "SELECT n FROM t WHERE k = ?";
  EXPECT_EQ(db_.select(query, {"a"})[0].integer("n"), 1);
  EXPECT_TRUE(db_.select(query, {"b"})[0].isNull("n"));
  EXPECT_TRUE(db_.select(query, {"missing"}).empty());
  EXPECT_THROW(db_.execute(insert, {"c"}), std::runtime_error);
  EXPECT_EQ(count(), 2);
}

TEST_F(StatementCache, AStatementThatFailedRunsAgain) {
  const std::string insert = "INSERT INTO t (k, n) VALUES (?, ?)";
  db_.execute(insert, {"a", std::int64_t{1}});
  EXPECT_THROW(db_.execute(insert, {"a", std::int64_t{2}}), std::runtime_error);
  EXPECT_EQ(db_.execute(insert, {"b", std::int64_t{2}}).rowsAffected, 1);
  // A failed transaction leaves nothing open behind it either.
  EXPECT_THROW(db_.transaction([&] {
    db_.execute(insert, {"c", std::int64_t{3}});
    db_.execute(insert, {"a", std::int64_t{3}});
  }),
               std::runtime_error);
  db_.transaction([&] { db_.execute(insert, {"d", std::int64_t{4}}); });
  EXPECT_EQ(count(), 3);
}

TEST_F(StatementCache, SeesSchemaChangesAndManyDistinctStatements) {
  const std::string all = "SELECT * FROM t";
  db_.execute("INSERT INTO t (k, n) VALUES ('a', 1)");
  EXPECT_EQ(db_.select(all)[0].size(), 2U);
  db_.execute("ALTER TABLE t ADD COLUMN extra TEXT DEFAULT 'x'");
  EXPECT_EQ(db_.select(all)[0].text("extra"), "x");

  // More distinct statements than the cache holds, then the first again.
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(db_.select("SELECT " + std::to_string(i) + " AS v")[0].integer("v"), i);
  }
  EXPECT_EQ(db_.select(all).size(), 1U);
}

TEST_F(StatementCache, AMovedConnectionKeepsWorking) {
  db_.execute("INSERT INTO t (k, n) VALUES (?, ?)", {"a", std::int64_t{1}});
  Database moved = std::move(db_);
  EXPECT_EQ(moved.select("SELECT COUNT(*) AS c FROM t")[0].integer("c"), 1);
  moved.execute("INSERT INTO t (k, n) VALUES (?, ?)", {"b", std::int64_t{2}});
  EXPECT_EQ(moved.select("SELECT COUNT(*) AS c FROM t")[0].integer("c"), 2);
  db_ = Database::open(dir_.path() / "cache.db");
  EXPECT_EQ(count(), 2);
}

}  // namespace
}  // namespace vetrolog::store
