#include "ui/digest_inputs_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/database.h"
#include "store/migrations.h"
#include "support/day_fixture.h"

namespace vetrolog::ui {
namespace {

std::vector<std::string> historyTitles(const DigestInputs& inputs) {
  std::vector<std::string> titles;
  for (const TicketTitle& entry : inputs.history) titles.push_back(entry.title);
  return titles;
}

TEST(DigestInputsCache, KeepsTheInputsUntilAnyConnectionWrites) {
  test::DayContext app;
  test::seedEvent(app.db, {.type = "commit", .title = "feat(a): first", .ref = "K-1"});
  DigestInputsCache cache;
  std::vector<std::string> statements;
  app.db.setStatementObserver([&](const std::string& sql) { statements.push_back(sql); });
  EXPECT_EQ(historyTitles(cache.inputs(app.db)), std::vector<std::string>{"feat(a): first"});
  const std::size_t firstRead = statements.size();

  // Nothing changed: only the stamp is read.
  EXPECT_EQ(historyTitles(cache.inputs(app.db)), std::vector<std::string>{"feat(a): first"});
  EXPECT_EQ(statements.size(), firstRead + 1);
  EXPECT_EQ(statements.back(), "PRAGMA data_version");

  // A write through the same connection.
  test::seedEvent(app.db, {.type = "commit", .title = "fix(b): second", .ref = "K-2"});
  EXPECT_EQ(historyTitles(cache.inputs(app.db)),
            (std::vector<std::string>{"feat(a): first", "fix(b): second"}));

  // A commit through another connection, as a collection or a highlight makes.
  store::Database other = store::Database::open(app.db.file());
  other.execute("INSERT INTO tickets (key, summary, fetched_at) VALUES ('K-2', 'Two', ?)",
                {"2025-10-03 08:00:00"});
  EXPECT_EQ(cache.inputs(app.db).titles.at("K-2"), "Two");
  const std::size_t read = statements.size();
  cache.inputs(app.db);
  EXPECT_EQ(statements.size(), read + 1);

  // A write that is rolled back still counts as a change.
  EXPECT_THROW(app.db.transaction([&] {
    test::seedEvent(app.db, {.type = "commit", .title = "feat(c): undone", .ref = "K-3"});
    throw std::runtime_error("undo");
  }),
               std::runtime_error);
  EXPECT_EQ(historyTitles(cache.inputs(app.db)).size(), 2U);
  EXPECT_GT(statements.size(), read + 2);
  app.db.setStatementObserver({});

  // Another database is read for itself.
  test::DayContext second;
  EXPECT_TRUE(cache.inputs(second.db).history.empty());
}

}  // namespace
}  // namespace vetrolog::ui
