/*
 * Tests the full-text search over stored events, from the query text built out of typed words to
 * the order and marking of the hits. Most cases start from an empty, migrated database in a
 * temporary directory, write rows with plain SQL or the collection's upsert, and look at what a
 * search returns, so the upkeep of the index is judged by its outcome. The migration case builds
 * the older schema by hand instead, because the fixture would already have migrated it.
 */
#include "collect/event_search.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collect/event_store.h"
#include "core/service_time.h"
#include "store/database.h"
#include "store/migrations.h"
#include "support/temp_dir.h"

namespace vetrolog::collect {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A plain INSERT without a conflict clause, with the type fixed to 'commit', so calls for one
// source need different external ids.
void insertEvent(store::Database& db, const std::string& externalId, const std::string& title,
                 const std::string& at, std::optional<std::string> ref = std::nullopt,
                 const std::string& source = "github") {
  db.execute(
      "INSERT INTO events (source, external_id, type, occurred_at, title, ref) VALUES (?, ?, "
      "'commit', ?, ?, ?)",
      {source, externalId, at, title, ref ? store::Value(*ref) : store::kNull});
}

// Keeps the order of the hits, so ElementsAre on the result checks the sorting as well as the
// matches.
std::vector<std::string> titlesFound(store::Database& db, const std::string& text) {
  std::vector<std::string> titles;
  for (const SearchHit& hit : searchEvents(db, text)) titles.push_back(hit.title);
  return titles;
}

class EventSearch : public ::testing::Test {
 protected:
  // Declared before the connection, which is therefore closed before the directory object is
  // destroyed.
  test::TempDir dir;
  store::Database db = store::openAppDatabase(dir.path());
  void SetUp() override { store::runMigrations(db); }
};

TEST(EventSearchQuery, EveryWordIsAQuotedPrefixAndNothingIsSyntax) {
  // Words are split at white space, quoted with inner quotes doubled, and joined with AND. Quoting
  // turns OR, NEAR( and title: into ordinary words. A word without a letter or digit is dropped,
  // so "fix - *" leaves just fix, and text with no usable word gives no query at all.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"login", R"("login"*)"},
      {"  fix   Login ", R"("fix"* AND "Login"*)"},
      {"a OR b", R"("a"* AND "OR"* AND "b"*)"},
      {R"(say "hi")", R"("say"* AND """hi"""*)"},
      {"NEAR(a b) -x title:y", R"q("NEAR(a"* AND "b)"* AND "-x"* AND "title:y"*)q"},
      {"fix - *", R"("fix"*)"},
      {"Ünïcode", R"("Ünïcode"*)"},
      {"", std::nullopt},
      {" - ( ) \" ", std::nullopt},
  };
  for (const auto& [text, query] : cases) EXPECT_EQ(searchQuery(text), query) << text;
}

TEST_F(EventSearch, FindsWordsOfEveryColumnNewestFirstAndMarksThem) {
  insertEvent(db, "1", "Fix the login page", "2025-01-02 10:00:00", "PROJ-7");
  insertEvent(db, "2", "Login retries", "2025-03-04 10:00:00");
  insertEvent(db, "3", "Unrelated", "2025-02-01 10:00:00");
  // Row 3 can match through its detail alone, and the detail arrives by UPDATE, so the index has
  // to follow that too.
  db.execute("UPDATE events SET detail = 'about the LOGIN flow' WHERE external_id = '3'");
  // The dates run January, March, February in order of insertion, so neither that order nor its
  // reverse would pass.
  EXPECT_THAT(titlesFound(db, "log"),
              ElementsAre("Login retries", "Unrelated", "Fix the login page"));
  EXPECT_THAT(titlesFound(db, "fix log"), ElementsAre("Fix the login page"));
  EXPECT_THAT(titlesFound(db, "proj-7"), ElementsAre("Fix the login page"));
  EXPECT_THAT(titlesFound(db, "nothing"), IsEmpty());

  const std::vector<SearchHit> hits = searchEvents(db, "login");
  ASSERT_EQ(hits.size(), 3U);
  // The oldest hit is last. Its pieces join up to the whole title, and a marked piece keeps the
  // spelling of the stored text, as LOGIN below shows.
  EXPECT_THAT(hits[2].markedTitle,
              ElementsAre(MarkedPiece{"Fix the ", false}, MarkedPiece{"login", true},
                          MarkedPiece{" page", false}));
  EXPECT_THAT(hits[1].markedDetail,
              ElementsAre(MarkedPiece{"about the ", false}, MarkedPiece{"LOGIN", true},
                          MarkedPiece{" flow", false}));
  EXPECT_EQ(hits[2].ref, "PROJ-7");
  EXPECT_EQ(core::toStoredTime(hits[2].occurredAt), "2025-01-02 10:00:00");
  EXPECT_EQ(searchEvents(db, "login", 1).size(), 1U);
}

TEST_F(EventSearch, WordsWithDiacriticsMatchWithoutThem) {
  insertEvent(db, "1", "Réunion café à Zürich", "2025-01-02 10:00:00");
  EXPECT_THAT(titlesFound(db, "reunion cafe zurich"), ElementsAre("Réunion café à Zürich"));
  EXPECT_THAT(titlesFound(db, "CAFÉ"), ElementsAre("Réunion café à Zürich"));
}

TEST_F(EventSearch, TheIndexFollowsUpsertsDeletesAndTicketSummaries) {
  CollectedEvent event;
  event.source = "github";
  event.externalId = "abc";
  event.type = "commit";
  event.occurredAt = core::fromStoredTime("2025-01-02 10:00:00");
  event.title = "Alpha work";
  event.ref = "PROJ-1";
  // Both calls write the same key, so the second updates the row. The old title's words must leave
  // the index with it.
  insertRows(db, "events", {toEventRow(event)}, kEventConflictClause);
  event.title = "Beta work";
  insertRows(db, "events", {toEventRow(event)}, kEventConflictClause);
  EXPECT_THAT(titlesFound(db, "alpha"), IsEmpty());
  EXPECT_THAT(titlesFound(db, "work"), ElementsAre("Beta work"));

  db.execute(
      "INSERT INTO tickets (key, summary, fetched_at) VALUES ('PROJ-1', 'Checkout "
      "redesign', '2025-01-02 10:00:00')");
  // The summary is found through the event whose ref is the ticket's key, and the hit still
  // carries the event's own title.
  EXPECT_THAT(titlesFound(db, "redesign"), ElementsAre("Beta work"));
  db.execute("UPDATE tickets SET summary = 'Payment flow' WHERE key = 'PROJ-1'");
  EXPECT_THAT(titlesFound(db, "redesign"), IsEmpty());
  EXPECT_THAT(titlesFound(db, "payment"), ElementsAre("Beta work"));

  insertEvent(db, "m1", "Call with the payment team", "2025-01-03 10:00:00", std::nullopt,
              "manual");
  // One event matches by its title, the other by its ticket's summary. The two deletes below take
  // away one match each.
  EXPECT_EQ(titlesFound(db, "payment").size(), 2U);
  db.execute("DELETE FROM events WHERE source = 'manual'");
  db.execute("DELETE FROM tickets");
  EXPECT_THAT(titlesFound(db, "payment"), IsEmpty());
  EXPECT_THAT(titlesFound(db, "beta"), ElementsAre("Beta work"));
  // One index row is left for the one event left, so the deleted event leaves no orphan.
  EXPECT_EQ(db.select("SELECT COUNT(*) AS n FROM event_search")[0].integer("n"), 1);
}

TEST(EventSearchMigration, ADatabaseWithEventsIsSearchableAtOnce) {
  test::TempDir dir;
  store::Database db = store::openAppDatabase(dir.path());
  // The file as the previous release left it: only the first migration.
  db.execute("CREATE TABLE schema_migrations (name TEXT PRIMARY KEY, ran_at TEXT NOT NULL)");
  for (const std::string& statement : store::MIGRATIONS.front().statements) db.execute(statement);
  // Recording the first migration as done makes runMigrations start with the ones after it.
  db.execute("INSERT INTO schema_migrations VALUES (?, datetime('now'))",
             {store::MIGRATIONS.front().name});
  insertEvent(db, "1", "Old commit", "2024-05-01 10:00:00", "OPS-3");
  db.execute(
      "INSERT INTO tickets (key, summary, fetched_at) VALUES ('OPS-3', 'Server upgrade', "
      "'2024-05-01 10:00:00')");

  EXPECT_THAT(store::runMigrations(db), Contains("2026_12_20_000001_create_event_search"));
  // "upgrade" stands in the ticket's summary and "old" in the title: the words of one search may
  // come from different columns.
  EXPECT_THAT(titlesFound(db, "upgrade old"), ElementsAre("Old commit"));
}

TEST_F(EventSearch, TicketEventsListsOneKeyNewestFirst) {
  insertEvent(db, "1", "First", "2025-01-02 10:00:00", "PROJ-1");
  // PROJ-10 begins with PROJ-1, so a prefix comparison would wrongly list this event.
  insertEvent(db, "2", "Other ticket", "2025-01-03 10:00:00", "PROJ-10");
  insertEvent(db, "3", "Second", "2025-02-02 10:00:00", "PROJ-1", "jira");
  std::vector<std::string> titles;
  for (const StoredEvent& event : ticketEvents(db, "PROJ-1")) titles.push_back(event.title);
  EXPECT_THAT(titles, ElementsAre("Second", "First"));
}

}  // namespace
}  // namespace vetrolog::collect
