/*
 * Tests how collected events are written to SQLite and read back, for collection and for the day
 * page. Events go from a collector through collectAndStore, which merges repeated keys and writes
 * chunks inside one transaction; eventsBetween then reads them either whole or, with
 * EventColumns::forDayPage, from packed fields and excerpts kept beside the rows. Many cases read
 * the same rows both ways and demand equal results, also after updates, deletes and migrations.
 * The fixture fixes the process's clock and records SQL statements, so both timestamps and the
 * exact statements can be checked.
 */
#include "collect/event_store.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/json_helpers.h"
#include "core/text.h"
#include "store/database.h"
#include "store/migrations.h"
#include "support/temp_dir.h"

namespace vetrolog::collect {
namespace {

using core::HelperThread;
using core::Json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

core::Instant at(const std::string& stored) {
  return core::fromStoredTime(stored);
}

// For the injected clock, which works in system time, while event times use core::Instant and come
// from at().
core::SystemTime clockAt(std::int64_t epochSeconds) {
  return core::SystemTime{std::chrono::seconds{epochSeconds}};
}
constexpr std::int64_t kMarch5At10 = 1709632800;    // 2024-03-05 10:00:00 UTC
constexpr std::int64_t kMarch6At1130 = 1709724600;  // 2024-03-06 11:30:00 UTC

// The optional fields stay unset, so a test sets just those it is about. Source and type are the
// same for each call, which makes the external id alone decide whether two such events share a
// key.
CollectedEvent event(std::string externalId, std::string title = "a title",
                     std::string occurredAt = "2024-03-05 09:00:00") {
  CollectedEvent e;
  e.source = sources::kGithub;
  e.externalId = std::move(externalId);
  e.type = event_types::kCommit;
  e.occurredAt = at(occurredAt);
  e.title = std::move(title);
  return e;
}

// Yields a fixed list, then fails when told to.
class ListCollector : public Collector {
 public:
  explicit ListCollector(std::vector<CollectedEvent> events,
                         std::optional<std::string> failure = {})
      : events_(std::move(events)), failure_(std::move(failure)) {}

  std::string source() const override { return sources::kGithub; }
  bool isConfigured() const override { return true; }
  // Ignores the window and the stop token, so a test can hand over events of other days. The
  // failure comes after the last event was delivered, which is the hard case: the events already
  // received must be discarded.
  void collect(core::Instant, core::Instant, const EventSink& sink, std::stop_token) override {
    for (const CollectedEvent& e : events_) sink(e);
    if (failure_) throw std::runtime_error(*failure_);
  }

 private:
  std::vector<CollectedEvent> events_;
  std::optional<std::string> failure_;
};

class EventStore : public ::testing::Test {
 protected:
  // Opening the file here relies on dir_ being declared before db_, since members are initialized
  // in the order of their declaration.
  EventStore() : db_(store::Database::open(dir_.path() / "vetrolog.db")) {
    store::runMigrations(db_);
    core::setClock([] { return clockAt(kMarch5At10); });
  }
  // The clock is shared by the whole process, so it is put back to keep the fixed time out of
  // later tests.
  ~EventStore() override { core::setClock({}); }

  // The window is a formality here: the listed events are stored whatever their time. The result
  // counts distinct events, not the ones handed over, so a repeated key counts once.
  std::size_t store(std::vector<CollectedEvent> events) {
    ListCollector collector(std::move(events));
    return collectAndStore(db_, collector, at("2024-03-05 00:00:00"), at("2024-03-06 00:00:00"));
  }

  std::int64_t eventCount() {
    return db_.select("SELECT COUNT(*) AS n FROM events")[0].integer("n");
  }

  // Records every statement the connection runs.
  std::vector<std::string>& watchStatements() {
    // The returned reference is live: statements run later, including a test's own SELECTs, appear
    // in it too. Take the counts before running further queries.
    db_.setStatementObserver([this](const std::string& sql) { statements_.push_back(sql); });
    return statements_;
  }

  test::TempDir dir_;
  store::Database db_;
  std::vector<std::string> statements_;
};

TEST_F(EventStore, SameKeyTwiceKeepsTheFirstPlaceWithTheLaterValues) {
  CollectedEvent later = event("a", "second");
  later.detail = "later detail";
  // Three events with two keys. "a" keeps its place ahead of "b", and so the lower id, but takes
  // title and detail from its last appearance.
  EXPECT_EQ(store({event("a", "first"), event("b"), later}), 2U);

  const store::Rows rows = db_.select("SELECT external_id, title, detail FROM events ORDER BY id");
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[0].text("external_id"), "a");
  EXPECT_EQ(rows[0].text("title"), "second");
  EXPECT_EQ(rows[0].optionalText("detail"), "later detail");
  EXPECT_EQ(rows[1].text("external_id"), "b");

  // The same external id under another type or source is another event.
  CollectedEvent otherType = event("a");
  otherType.type = event_types::kPush;
  CollectedEvent otherSource = event("a");
  otherSource.source = sources::kGitlab;
  // The key is made of source, type and external id. The two equal events merge, leaving three
  // distinct ones; one of these is the "a" stored above and is updated, so the table grows from
  // two rows to four.
  EXPECT_EQ(store({event("a"), event("a"), otherType, otherSource}), 3U);
  EXPECT_EQ(eventCount(), 4);
}

TEST_F(EventStore, CollectingAgainRenewsTheDataButKeepsIdHighlightAndCreation) {
  CollectedEvent first = event("a", "old title");
  first.project = "grp/app";
  first.raw = RawRecord(Json{{"version", 1}});
  ASSERT_EQ(store({first, event("b")}), 2U);
  const std::int64_t id =
      db_.select("SELECT id FROM events WHERE external_id = 'a'")[0].integer("id");
  // Highlighting is the user's own mark, not collected data, so the update below has to leave it
  // as it is.
  EXPECT_EQ(setHighlighted(db_, {id}, true), 1);

  // Moving the clock between the two collections is what lets created_at and updated_at be told
  // apart.
  core::setClock([] { return clockAt(kMarch6At1130); });
  CollectedEvent second = event("a", "new title", "2024-03-05 09:30:00");
  second.endedAt = at("2024-03-05 10:00:00");
  second.ref = "KOMB-12";
  second.url = "https://example.test/a";
  second.detail = "detail";
  // A record a service sent is stored exactly as it came.
  second.raw = RawRecord::asSent(R"({ "version": 2 })");
  // Its key is the same as that of the first event, so this takes the update path of the conflict
  // clause.
  ASSERT_EQ(store({second}), 1U);

  EXPECT_EQ(eventCount(), 2);
  const store::Row row = db_.select("SELECT * FROM events WHERE external_id = 'a'")[0];
  EXPECT_EQ(row.integer("id"), id);
  EXPECT_EQ(row.integer("highlighted"), 1);
  EXPECT_EQ(row.text("created_at"), "2024-03-05 10:00:00");
  EXPECT_EQ(row.text("updated_at"), "2024-03-06 11:30:00");
  EXPECT_EQ(row.text("occurred_at"), "2024-03-05 09:30:00");
  EXPECT_EQ(row.optionalText("ended_at"), "2024-03-05 10:00:00");
  EXPECT_EQ(row.text("title"), "new title");
  EXPECT_EQ(row.optionalText("project"), std::nullopt);  // absent now, so cleared
  EXPECT_EQ(row.optionalText("ref"), "KOMB-12");
  EXPECT_EQ(row.optionalText("url"), "https://example.test/a");
  EXPECT_EQ(row.optionalText("detail"), "detail");
  // The spaces inside the braces survive, which they would not if the text were parsed and written
  // out again.
  EXPECT_EQ(row.text("raw"), R"({ "version": 2 })");
  // The event not collected again is left alone.
  EXPECT_EQ(
      db_.select("SELECT updated_at FROM events WHERE external_id = 'b'")[0].text("updated_at"),
      "2024-03-05 10:00:00");
}

// 450 events make chunks of 200, 200 and 50, all between one BEGIN and one COMMIT.
TEST_F(EventStore, WritesAWindowInStatementsOfAtMost200Rows) {
  std::vector<CollectedEvent> events;
  for (int i = 0; i < 450; ++i) events.push_back(event("e" + std::to_string(i)));
  const auto& statements = watchStatements();
  EXPECT_EQ(store(events), 450U);

  const std::string columns =
      "INSERT INTO events (source, external_id, type, occurred_at, ended_at, title, project, ref, "
      "url, detail, raw, created_at, updated_at) VALUES ";
  // One group of marks per row, one mark per column; a full chunk therefore binds 200 * 13 = 2600
  // values.
  const std::string group = "(" + placeholders(13) + ")";
  auto expected = [&](int rows) {
    std::string sql = columns;
    // The separator goes before each group but the first, so the text has no trailing comma.
    for (int i = 0; i < rows; ++i) sql += (i ? ", " : "") + group;
    return sql + " " + std::string(kEventConflictClause);
  };
  // Compared one by one: a mismatch would otherwise print kilobytes of marks.
  ASSERT_EQ(statements.size(), 5U);
  // IMMEDIATE takes the write lock at the start, so the transaction does not have to upgrade from
  // reading to writing halfway.
  EXPECT_EQ(statements[0], "BEGIN IMMEDIATE");
  EXPECT_TRUE(statements[1] == expected(200)) << "first chunk";
  EXPECT_TRUE(statements[2] == expected(200)) << "second chunk";
  EXPECT_TRUE(statements[3] == expected(50)) << "last chunk";
  EXPECT_EQ(statements[4], "COMMIT");
  // This SELECT is recorded as well, so it has to come after the check that there were five
  // statements.
  EXPECT_EQ(eventCount(), 450);
}

TEST_F(EventStore, AFailingCollectorStoresNothingOfItsWindow) {
  // Both events reach the sink before the exception, so an empty table shows that nothing is
  // written until the collector has finished.
  ListCollector collector({event("a"), event("b")}, "GitHub refused the request");
  EXPECT_THAT(
      [&] {
        collectAndStore(db_, collector, at("2024-03-05 00:00:00"), at("2024-03-06 00:00:00"));
      },
      ::testing::ThrowsMessage<std::runtime_error>("GitHub refused the request"));
  EXPECT_EQ(eventCount(), 0);
}

TEST_F(EventStore, AFailingWriteLeavesNoChunkOfTheWindowWritten) {
  // A TEMP trigger belongs to this connection and is not stored in the file. ABORT undoes the
  // failing statement but leaves the transaction open, so the chunks before it are undone only if
  // the writer rolls back.
  db_.execute(
      "CREATE TEMP TRIGGER refuse BEFORE INSERT ON events WHEN NEW.external_id = 'bad' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  std::vector<CollectedEvent> events;
  // Event 250 falls into the second chunk, events 200 to 299, so the first 200 rows are already
  // inserted when the write is refused.
  for (int i = 0; i < 300; ++i) events.push_back(event(i == 250 ? "bad" : "e" + std::to_string(i)));
  EXPECT_THAT([&] { store(events); },
              ::testing::ThrowsMessage<std::runtime_error>(HasSubstr("refused")));
  EXPECT_EQ(eventCount(), 0);
  // The connection is usable afterwards: no transaction was left open.
  EXPECT_EQ(store({event("after")}), 1U);
}

TEST_F(EventStore, CutsTitlesTo255WholeCharacters) {
  std::string emoji;
  for (int i = 0; i < 300; ++i) emoji += "\U0001F600";
  store({event("a", emoji)});
  const std::string stored = db_.select("SELECT title FROM events")[0].text("title");
  EXPECT_EQ(core::characterCount(stored), 255U);
  // Each emoji takes four bytes in UTF-8, so 255 characters are 1020 bytes. A cut counted in bytes
  // would have kept 63 emoji and split the next one.
  EXPECT_EQ(stored, emoji.substr(0, 255 * 4));
}

TEST(EventRow, HasTheColumnsInOrderWithNullsAndAnEmptyRawRecord) {
  // The time of storing is passed in, so no fixed clock is needed and this can be a plain TEST
  // without a database.
  const RowRecord row = toEventRow(event("a"), at("2024-03-05 10:00:00"));
  std::vector<std::string> columns;
  for (const Field& field : row) columns.push_back(field.column);
  EXPECT_THAT(columns,
              ElementsAre("source", "external_id", "type", "occurred_at", "ended_at", "title",
                          "project", "ref", "url", "detail", "raw", "created_at", "updated_at"));
  EXPECT_EQ(row[3].value, store::Value("2024-03-05 09:00:00"));
  // ended_at, project, ref, url and detail: what the event does not have is bound as null and not
  // as empty text.
  for (const std::size_t i : {4, 6, 7, 8, 9}) EXPECT_EQ(row[i].value, store::kNull) << columns[i];
  // An event without a record gets an empty JSON object instead, so raw holds a parsable text.
  EXPECT_EQ(row[10].value, store::Value("{}"));
  EXPECT_EQ(row[11].value, store::Value("2024-03-05 10:00:00"));
  EXPECT_EQ(row[12].value, store::Value("2024-03-05 10:00:00"));
}

TEST(EventRow, KeepsRawTextThatIsNotUtf8WithReplacementCharacters) {
  CollectedEvent e = event("a");
  // 0xE9 is é in Latin-1, but in UTF-8 it begins a sequence that is never completed here. It is
  // stored as EF BF BD, the replacement character U+FFFD, and the letters before it stay.
  e.raw = RawRecord(Json{{"summary", "Caf\xE9"}});
  const RowRecord row = toEventRow(e, at("2024-03-05 10:00:00"));
  EXPECT_EQ(row[10].value, store::Value("{\"summary\":\"Caf\xEF\xBF\xBD\"}"));
}

TEST_F(EventStore, ReadsRawAsARecordAndHighlightedOnlyWhenOne) {
  struct Case {
    store::Value raw;
    store::Value highlighted;
    Json expectedRaw;
    bool expectedHighlighted;
  };
  // A raw value that is not a JSON object, be it an array, a number, broken text or null, reads as
  // an empty object. The flag has to equal one: 1.0 does, while 2, -1 and "yes" do not.
  const std::vector<Case> cases = {
      {std::string(R"({"a":1})"), std::int64_t{1}, Json{{"a", 1}}, true},
      {std::string("[1,2]"), std::int64_t{0}, Json::object(), false},
      {std::string("5"), std::int64_t{2}, Json::object(), false},
      {std::string("\"text\""), std::int64_t{-1}, Json::object(), false},
      {std::string("{broken"), 1.0, Json::object(), true},
      {std::string(""), std::int64_t{1}, Json::object(), true},
      {store::kNull, std::int64_t{1}, Json::object(), true},
      {std::int64_t{7}, std::string("yes"), Json::object(), false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Written with plain SQL, since storing collected events would not produce such values.
    db_.execute(
        "INSERT INTO events (source, external_id, type, occurred_at, title, raw, highlighted) "
        "VALUES ('manual', ?, 'note', '2024-03-05 09:00:00', 't', ?, ?)",
        {std::to_string(i), cases[i].raw, cases[i].highlighted});
  }
  const auto events = eventsBetween(db_, at("2024-03-05 00:00:00"), at("2024-03-06 00:00:00"));
  // The rows share one time, so they come back by id, which is the order of insertion; that is why
  // events[i] can be held against cases[i].
  ASSERT_EQ(events.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(events[i].externalId, std::to_string(i));
    EXPECT_EQ(events[i].raw, cases[i].expectedRaw) << "case " << i;
    EXPECT_EQ(events[i].highlighted, cases[i].expectedHighlighted) << "case " << i;
  }
}

TEST_F(EventStore, ReadsBackEveryFieldOfAStoredEvent) {
  CollectedEvent meeting = event("m1", "Planning", "2024-03-05 09:15:00");
  meeting.source = sources::kTeams;
  meeting.type = event_types::kMeeting;
  meeting.endedAt = at("2024-03-05 10:00:00");
  meeting.project = "team";
  meeting.ref = "KOMB-1";
  meeting.url = "https://example.test/m1";
  meeting.detail = "detail";
  meeting.raw = RawRecord(Json{{"subject", "Planning"}});
  // The fields differ from the defaults of event(), so a column that was swapped or left out would
  // show.
  store({meeting});

  const auto events = eventsBetween(db_, at("2024-03-05 00:00:00"), at("2024-03-06 00:00:00"));
  ASSERT_EQ(events.size(), 1U);
  const StoredEvent& e = events[0];
  EXPECT_GT(e.id, 0);
  EXPECT_EQ(e.source, "teams");
  EXPECT_EQ(e.externalId, "m1");
  EXPECT_EQ(e.type, "meeting");
  EXPECT_EQ(core::toStoredTime(e.occurredAt), "2024-03-05 09:15:00");
  ASSERT_TRUE(e.endedAt);
  EXPECT_EQ(core::toStoredTime(*e.endedAt), "2024-03-05 10:00:00");
  EXPECT_EQ(e.title, "Planning");
  EXPECT_EQ(e.project, "team");
  EXPECT_EQ(e.ref, "KOMB-1");
  EXPECT_EQ(e.url, "https://example.test/m1");
  EXPECT_EQ(e.detail, "detail");
  EXPECT_EQ(e.raw, (Json{{"subject", "Planning"}}));
  EXPECT_FALSE(e.highlighted);

  store({event("c1")});
  // The commit at 09:00 comes before the meeting at 09:15, so it is the first element.
  const auto commit = eventsBetween(db_, at("2024-03-05 00:00:00"), at("2024-03-06 00:00:00"))[0];
  EXPECT_EQ(commit.endedAt, std::nullopt);
  EXPECT_EQ(commit.project, std::nullopt);
  EXPECT_EQ(commit.detail, std::nullopt);
  EXPECT_EQ(db_.select("SELECT raw FROM events WHERE external_id = 'c1'")[0].text("raw"), "{}");
}

TEST_F(EventStore, DayQueryReadsRawOnlyWhereItIsReadWhenAskedTo) {
  // The four events carry the same record, so any difference in what is read below comes from
  // their source and type alone.
  const Json record{{"payload", {{"ref", "refs/heads/feature/x"}, {"size", 3}}}};
  std::vector<CollectedEvent> events;
  for (const auto& [source, type] : std::vector<std::pair<std::string, std::string>>{
           {"github", "push"}, {"jira", "update"}, {"jira", "comment"}, {"teams", "meeting"}}) {
    CollectedEvent e = event(source + "-" + type);
    e.source = source;
    e.type = type;
    e.raw = RawRecord(record);
    events.push_back(e);
  }
  store(events);
  const auto from = at("2024-03-05 00:00:00");
  const auto to = at("2024-03-06 00:00:00");
  for (const StoredEvent& e : eventsBetween(db_, from, to)) {
    EXPECT_EQ(e.raw, record) << e.type;
    EXPECT_EQ(e.externalId, e.source + "-" + e.type);
  }

  // The fourth argument asks for highlighted events only; the fifth chooses what is read for each
  // event.
  const auto read = eventsBetween(db_, from, to, false, EventColumns::forDayPage);
  ASSERT_EQ(read.size(), 4U);
  for (const StoredEvent& e : read) {
    // No value at all, unlike the empty object that stands for an unusable record: raw was not
    // read here.
    EXPECT_EQ(e.raw, std::nullopt) << e.type;
    EXPECT_EQ(e.externalId, "") << "only collection needs it";
  }
  EXPECT_EQ(pushBranch(read[0]), "feature/x");
  EXPECT_EQ(pushCommitCount(read[0]), 3);
  // The excerpt keeps the ref as sent. The refs/heads/ prefix is taken off later, in pushBranch.
  EXPECT_EQ(read[1].excerpt.ref, "refs/heads/feature/x");
  // Only pushes and Jira updates have their excerpt kept.
  EXPECT_EQ(read[2].excerpt.ref, "");
  EXPECT_EQ(read[3].excerpt.commitCount, 0);
  // Everything else is read all the same.
  EXPECT_EQ(read[3].source, "teams");
  EXPECT_EQ(read[3].title, "a title");
  EXPECT_EQ(core::toStoredTime(read[3].occurredAt), "2024-03-05 09:00:00");
}

// What the day page reads of a push or a Jira update's raw record.
std::string pageReads(const StoredEvent& e) {
  // Goes through the excerpt for both kinds of read, so a fully read event must have its excerpt
  // filled in too, from its raw record.
  return fmt::format("branch {} commits {} push data {} action {} ref type {} fields {}",
                     pushBranch(e).value_or("none"), pushCommitCount(e), e.excerpt.pushData,
                     e.excerpt.action, e.excerpt.refType, fmt::join(e.excerpt.fields, "|"));
}

TEST_F(EventStore, DayQueryReadsFromTheExcerptWhatItWouldReadFromTheRawRecord) {
  // 300 KiB of filler beside the wanted fields, once in a push and once in a Jira item, so that
  // large records are covered.
  const std::string bulk(300 * 1024, 'x');
  // Besides ordinary records these hold wrong types, missing parts, escapes, numbers at and beyond
  // the 64-bit limits and texts that are not JSON. What matters is that both reads agree on them;
  // what a push yields is spelled out in the PushFields test.
  const std::vector<std::string> raws = {
      R"({"push_data":{"action":"pushed","ref_type":"branch","ref":"feature/x","commit_count":3,)"
      R"("commit_title":")" +
          bulk + R"("},"project_id":7})",
      R"({"push_data":{"action":"removed","ref_type":"tag","ref":"v1.0","commit_count":0}})",
      R"({"payload":{"ref":"refs/heads/main","size":2.9,"commits":[{"sha":"a"}]}})",
      R"({"push_data":null,"payload":{"ref":null,"size":"4"}})",
      R"({"push_data":"odd","payload":{"ref":"refs/heads/b","size":1}})",
      R"({"push_data":{},"payload":[]})",
      R"({"push_data":{"ref":42,"commit_count":true,"action":["pushed"]}})",
      R"({"items":[{"field":"summary","toString":")" + bulk +
          R"("},{"field":{"b":1,"a":[2]}},{"field":null},7,{"to":"x"},{"field":"Sprint"}]})",
      R"({"items":{"field":"summary"}})",
      // Fields read from their kept array by hand, and ones that need the parser.
      R"({"items":[{"field":"caf\u00e9 \"q\""},{"field":"a\\b"},{"field":""},{"field":"x,y"}]})",
      R"({"items":[{"field":"Sprint"},{"field":["a",1]},{"field":"\u0001"},{"field":"é"}]})",
      R"({"push_data":{"ref":"caf\u00e9 \"quoted\"","commit_count":12345678901234}})",
      // Numbers that do not fit in 64 bits count as none.
      R"({"push_data":{"commit_count":18446744073709551615},"payload":{"size":-9223372036854775808}})",
      R"({"push_data":{"commit_count":1e30},"payload":{"size":-3.7}})",
      R"({"push_data":{"commit_count":9223372036854775807}})",
      "[1, 2]",
      "{broken",
      "",
  };
  std::vector<CollectedEvent> events;
  for (std::size_t i = 0; i < raws.size(); ++i) {
    // Each text is given to a push and to a Jira update, the two kinds that have an excerpt, even
    // where it suits just one of them: 18 texts make 36 events.
    for (const auto& [source, type] : {std::pair{"gitlab", "push"}, {"jira", "update"}}) {
      CollectedEvent e = event(fmt::format("{}-{}", type, i));
      e.source = source;
      e.type = type;
      events.push_back(e);
    }
  }
  store(events);
  // Stored as the sources' texts, not as collection writes them.
  for (std::size_t i = 0; i < raws.size(); ++i) {
    // A plain UPDATE of raw, so the excerpts made when the events were stored have to be renewed
    // by the database.
    db_.execute("UPDATE events SET raw = ? WHERE external_id IN (?, ?)",
                {raws[i], fmt::format("push-{}", i), fmt::format("update-{}", i)});
  }
  const auto from = at("2024-03-05 00:00:00");
  const auto to = at("2024-03-06 00:00:00");
  const auto check = [&] {
    const auto whole = eventsBetween(db_, from, to);
    const auto read = eventsBetween(db_, from, to, false, EventColumns::forDayPage);
    // An ASSERT inside a lambda leaves the lambda alone, so the test goes on after a failure here;
    // it does keep the loop from indexing past the shorter list.
    ASSERT_EQ(read.size(), whole.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
      // The message is cut to 200 characters because some of the records are 300 KiB long.
      EXPECT_EQ(pageReads(read[i]), pageReads(whole[i])) << whole[i].raw->dump().substr(0, 200);
      EXPECT_EQ(read[i].raw, std::nullopt) << whole[i].externalId;
    }
  };
  check();
  // Rows stored before the excerpts existed get theirs when the database is migrated: read
  // out of raw into the columns of the excerpts before these, then packed from those.
  db_.execute("DROP TABLE day_excerpts");
  // With their entries gone, runMigrations takes these two for pending and runs them again, now
  // over rows that already exist. The table has to be dropped beforehand for it to be built anew.
  db_.execute(
      "DELETE FROM schema_migrations WHERE name IN ('2026_12_20_000003_create_raw_excerpts', "
      "'2026_12_21_000002_create_day_excerpts')");
  store::runMigrations(db_);
  check();
  // Every event here is a push or a Jira update, so each has an excerpt, even one whose record is
  // broken or empty.
  EXPECT_EQ(db_.select("SELECT COUNT(*) AS n FROM day_excerpts")[0].integer("n"),
            static_cast<std::int64_t>(events.size()));
}

TEST_F(EventStore, AnExcerptFollowsItsEventWhenTheEventIsCollectedAgainOrDeleted) {
  CollectedEvent push = event("p1");
  push.type = event_types::kPush;
  push.raw = RawRecord(Json{{"payload", {{"ref", "refs/heads/a"}, {"size", 1}}}});
  store({push, event("c1")});
  const auto from = at("2024-03-05 00:00:00");
  const auto to = at("2024-03-06 00:00:00");
  push.raw = RawRecord::asSent(R"({"payload": {"ref": "refs/heads/b", "size": 4}})");
  // Same key with another record: the excerpt must change along with the row, from branch a with
  // one commit to branch b with four.
  store({push});
  auto read = eventsBetween(db_, from, to, false, EventColumns::forDayPage);
  ASSERT_EQ(read.size(), 2U);
  EXPECT_EQ(read[0].type, event_types::kPush);
  EXPECT_EQ(pushBranch(read[0]), "b");
  EXPECT_EQ(pushCommitCount(read[0]), 4);
  // The second event is a plain commit, so its excerpt stays empty.
  EXPECT_EQ(read[1].excerpt.ref, "");
  const auto excerpts = [&] {
    return db_.select("SELECT COUNT(*) AS n FROM day_excerpts")[0].integer("n");
  };
  // Excerpts are kept by time: one that moved to another day goes with it.
  push.occurredAt = at("2024-03-07 08:00:00");
  store({push});
  // Still one: the excerpt filed under the old time must not stay behind when the event moves.
  EXPECT_EQ(excerpts(), 1);
  EXPECT_EQ(pushCommitCount(eventsBetween(db_, at("2024-03-07 00:00:00"), at("2024-03-08 00:00:00"),
                                          false, EventColumns::forDayPage)[0]),
            4);
  push.occurredAt = at("2024-03-05 09:00:00");
  store({push});
  // The excerpt depends on the type as well. It goes when the event stops being a push, and comes
  // back from the raw text, which the row has kept, when it is one again.
  db_.execute("UPDATE events SET type = 'commit' WHERE external_id = 'p1'");
  EXPECT_EQ(excerpts(), 0);
  db_.execute("UPDATE events SET type = 'push' WHERE external_id = 'p1'");
  EXPECT_EQ(pushBranch(eventsBetween(db_, from, to, false, EventColumns::forDayPage)[0]), "b");
  db_.execute("DELETE FROM events WHERE external_id = 'p1'");
  EXPECT_EQ(excerpts(), 0);
}

TEST_F(EventStore, DayQueryIncludesFromExcludesToAndOrdersByTimeThenId) {
  // Stored out of order; "tie-2" gets a higher id than "tie-1" in the same second.
  store({event("late", "t", "2024-03-05 23:59:59"), event("before", "t", "2024-03-04 23:59:59"),
         event("tie-1", "t", "2024-03-05 12:00:00"), event("tie-2", "t", "2024-03-05 12:00:00"),
         event("start", "t", "2024-03-05 00:00:00"), event("end", "t", "2024-03-06 00:00:00")});
  auto ids = [](const std::vector<StoredEvent>& events) {
    std::vector<std::string> result;
    for (const StoredEvent& e : events) result.push_back(e.externalId);
    return result;
  };
  const auto from = at("2024-03-05 00:00:00");
  const auto to = at("2024-03-06 00:00:00");
  // The window is half open: 00:00:00 on the 5th belongs to it, 00:00:00 on the 6th does not. The
  // next day's query can thus start where this one ends without showing an event twice.
  EXPECT_THAT(ids(eventsBetween(db_, from, to)), ElementsAre("start", "tie-1", "tie-2", "late"));

  const auto all = eventsBetween(db_, from, to);
  // By the order above these are "tie-2" and "late".
  EXPECT_EQ(setHighlighted(db_, {all[2].id, all[3].id}, true), 2);
  EXPECT_THAT(ids(eventsBetween(db_, from, to, true)), ElementsAre("tie-2", "late"));
  // No event has the id 999, so it adds nothing to the count of changed rows.
  EXPECT_EQ(setHighlighted(db_, {all[3].id, 999}, false), 1);
  EXPECT_THAT(ids(eventsBetween(db_, from, to, true)), ElementsAre("tie-2"));
}

// Every value the page shows, as read from the day's index beside the same
// read from the columns themselves.
std::string shownFields(const StoredEvent& e) {
  // Byte for byte: printable ASCII as it is, any other byte in hex.
  const auto text = [](const std::optional<std::string>& value) {
    // A missing value prints without quotes and a text with them, so null, an empty text and the
    // text "none" stay distinguishable.
    if (!value) return std::string("none");
    std::string out = "\"";
    for (const char c : *value) {
      // Where char is signed, a byte such as 0xff would be negative; the cast gives its value from
      // 0 to 255 for the range test and the hex digits.
      const auto byte = static_cast<unsigned char>(c);
      out += byte >= 0x20 && byte < 0x7f ? std::string(1, c) : fmt::format("<{:02x}>", byte);
    }
    return out + "\"";
  };
  return fmt::format("{} {} {} {} {} {} {} {} {} {} {}", e.id, text(e.source), text(e.type),
                     core::toStoredTime(e.occurredAt),
                     e.endedAt ? core::toStoredTime(*e.endedAt) : "none", text(e.title),
                     text(e.project), text(e.ref), text(e.url), text(e.detail), e.highlighted);
}

TEST_F(EventStore, DayQueryReadsEveryShownTextAsTheColumnsHoldIt) {
  // Texts as collectors and hand-made entries may store them: what JSON must
  // escape, bytes that are not UTF-8, a NUL, values stored as numbers.
  struct Case {
    store::Value title;
    store::Value detail;
    store::Value highlighted;
  };
  const std::vector<Case> cases = {
      {std::string("Talked about the \"export\" format"), std::string("a\\b\\"), std::int64_t{1}},
      {std::string("line\nbreak\ttab\rcr\bbs\fff\x01\x1f end"), store::kNull, std::int64_t{0}},
      {std::string("caf\u00e9 \u2192 \U0001F600 \u05e9\u05dc\u05d5\u05dd"), std::string(""), 1.0},
      {std::string("stray \xff\xfe byte"), std::string("\\u0041 is not an escape"),
       std::int64_t{2}},
      {std::string("nul \0 inside", 13), std::string("/slash/ and ]\",[\""), std::int64_t{0}},
      {std::int64_t{42}, 2.5, std::int64_t{1}},
      {std::string(""), std::string("null"), std::int64_t{0}},
  };
  // The remainders by 2 and by 3 spread the nulls differently over ended_at, project and ref. Case
  // 0 has an end and a ref but no project, case 1 a project but neither of the others. A packed
  // field that slipped by one place would show.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    db_.execute(
        "INSERT INTO events (source, external_id, type, occurred_at, ended_at, title, project, "
        "ref, url, detail, highlighted) VALUES ('manual', ?, 'note', '2024-03-05 09:00:00', ?, "
        "?, ?, ?, ?, ?, ?)",
        {std::to_string(i), i % 2 == 0 ? store::Value("2024-03-05 09:30:00") : store::kNull,
         cases[i].title, i % 3 == 0 ? store::kNull : cases[i].title,
         i % 2 == 0 ? cases[i].detail : store::kNull, cases[i].title, cases[i].detail,
         cases[i].highlighted});
  }
  const auto from = at("2024-03-05 00:00:00");
  const auto to = at("2024-03-06 00:00:00");
  const auto compare = [&] {
    const auto columns = eventsBetween(db_, from, to);
    const auto index = eventsBetween(db_, from, to, false, EventColumns::forDayPage);
    ASSERT_EQ(index.size(), columns.size());
    // The rows share one start time, so both reads order them by id and position i is case i.
    for (std::size_t i = 0; i < columns.size(); ++i) {
      EXPECT_EQ(shownFields(index[i]), shownFields(columns[i])) << "case " << i;
    }
  };
  compare();
  // Checked against the literal too, because the comparison alone would pass if both reads cut the
  // text at the NUL. The length is given because a string built from the literal alone would end
  // there; 13 also takes in the literal's closing NUL.
  EXPECT_EQ(eventsBetween(db_, from, to, false, EventColumns::forDayPage)[4].title,
            std::string("nul \0 inside", 13));

  // The packed fields follow every write of the row.
  db_.execute("UPDATE events SET title = 'renamed \"x\"', ended_at = NULL WHERE external_id = '0'");
  const auto all = eventsBetween(db_, from, to);
  // Flips the flags of the first two rows in opposite directions, so the packed copy has to follow
  // both setting and clearing.
  setHighlighted(db_, {all[1].id}, true);
  setHighlighted(db_, {all[0].id}, false);
  compare();
  const auto highlighted = eventsBetween(db_, from, to, true, EventColumns::forDayPage);
  // Cases 0, 2 and 5 began highlighted, 2 by the value 1.0, while the 2 in case 3 does not count.
  // Setting case 1 and clearing case 0 leaves 1, 2 and 5.
  ASSERT_EQ(highlighted.size(), 3U);
  EXPECT_EQ(highlighted[0].id, all[1].id);
}

// A long day is read on two threads: the rows as SQLite gives them on this
// one, their fields on a helper and then on both. It reads as on one thread,
// also when events are stored or deleted between the count and the read.
TEST_F(EventStore, ALongDayReadOnTwoThreadsReadsAsOnOne) {
  const auto time = [](int i) {
    // One event every 30 seconds from 06:00:00 on. For i = 125 the hour is 6 + 1, the minute 62 %
    // 60 = 2 and the second 30, giving 07:02:30; the last, i = 449, is at 09:44:30. The times rise
    // with i, so order by time is also order by id.
    return fmt::format("2024-03-05 {:02}:{:02}:{:02}", 6 + i / 120, i / 2 % 60, i % 2 * 30);
  };
  std::vector<CollectedEvent> events;
  for (int i = 0; i < 450; ++i) {
    CollectedEvent e =
        event(fmt::format("e-{}", i), fmt::format("step \"{}\" \u2192 done", i), time(i));
    // A third are pushes, a third Jira updates and the rest commits without an excerpt, so rows
    // with and without one are mixed throughout the day.
    if (i % 3 == 0) {
      e.source = sources::kGitlab;
      e.type = event_types::kPush;
      // Doubled braces are how fmt writes a literal one; the single pairs take the ticket number
      // and the commit count.
      e.raw = RawRecord::asSent(fmt::format(
          R"({{"push_data":{{"ref":"KOMB-{}-work","commit_count":{},"action":"pushed"}}}})", i,
          i % 5));
    } else if (i % 3 == 1) {
      e.source = sources::kJira;
      e.type = "update";
      e.ref = fmt::format("KOMB-{}", i % 9);
      e.raw = RawRecord::asSent(R"({"items":[{"field":"summary"},{"field":"Sprint"}]})");
    }
    events.push_back(e);
  }
  store(events);
  setHighlighted(db_, {3, 10, 200}, true);
  const auto from = at("2024-03-05 00:00:00");
  const auto to = at("2024-03-06 00:00:00");
  // A connection of its own, so that its writes are committed independently of the read under way
  // on db_.
  store::Database other = store::Database::open(dir_.path() / "vetrolog.db");
  // What another connection writes once the day is counted, before its rows are read.
  const std::vector<std::pair<std::string, std::string>> changes = {
      {"nothing", ""},
      {"30 events more, the last of the day among them",
       "INSERT INTO events (source, external_id, type, occurred_at, title) "
       "SELECT 'manual', 'late-' || id, 'note', substr(occurred_at, 1, 17) || '59', 'late' "
       "FROM events WHERE id % 15 = 0"},
      {"40 events fewer", "DELETE FROM events WHERE id % 11 = 0"},
  };
  HelperThread helper(true);
  std::size_t counted = events.size();
  for (const auto& [change, sql] : changes) {
    SCOPED_TRACE(change);
    // The change is made as the statement that reads the rows is announced. The count was taken
    // before that, so the reader finds more or fewer rows than it prepared for.
    db_.setStatementObserver([&, sql = sql](const std::string& statement) {
      if (!sql.empty() && statement.starts_with("SELECT day_fields")) other.execute(sql);
    });
    const std::vector<StoredEvent> beside = dayEventsBetween(db_, from, to, false, helper);
    // Taken off first, so the comparison read runs without the hook and sees the table as the
    // change left it.
    db_.setStatementObserver({});
    const std::vector<StoredEvent> alone =
        eventsBetween(db_, from, to, false, EventColumns::forDayPage);
    ASSERT_EQ(beside.size(), alone.size());
    // Shows that the change really reached the read: the size differs from the earlier one exactly
    // when there was something to execute.
    EXPECT_EQ(beside.size() != counted, !sql.empty());
    counted = beside.size();
    for (std::size_t i = 0; i < alone.size(); ++i) {
      // ASSERT stops at the first difference, since one misplaced event would otherwise make the
      // hundreds after it fail as well.
      ASSERT_EQ(shownFields(beside[i]) + pageReads(beside[i]),
                shownFields(alone[i]) + pageReads(alone[i]))
          << "event " << i;
    }
  }
}

// Whether every column `sql` reads comes from the index `index`: no event is
// looked up in the table.
bool readsOnlyIndex(store::Database& db, const std::string& sql, const store::Values& values,
                    const std::string& index) {
  // EXPLAIN names an opened table or index by its root page, so the index is looked up by that
  // number.
  const std::int64_t root =
      db.select("SELECT rootpage FROM sqlite_schema WHERE name = ?", {index})[0].integer(
          "rootpage");
  std::optional<std::int64_t> cursor;
  bool any = false;
  for (const store::Row& op : db.select("EXPLAIN " + sql, values)) {
    const std::string code = op.text("opcode");
    // For OpenRead, p1 is the cursor being opened and p2 the root page. The column and row id
    // opcodes below give their cursor in p1 as well.
    if (code == "OpenRead" && op.integer("p2") == root) cursor = op.integer("p1");
    if (code == "Column" || code == "Rowid" || code == "IdxRowid") {
      any = true;
      // As long as the index has not been opened, cursor is empty and unequal to any number, so a
      // read from the table before that also gives false.
      if (op.integer("p1") != cursor) return false;
    }
  }
  // A program that reads no column proves nothing, so it does not count as a yes.
  return any;
}

TEST_F(EventStore, DayQueryReadsOneIndexInOrderAlsoInADatabaseFromBefore) {
  struct Case {
    const char* migratedTo;
    // As the program before made it, when it was there.
    const char* dayIndex;
    // The migrations still to run, in order and in full.
    std::vector<std::string> expectedMigrations;
  };
  const std::vector<Case> cases = {
      // A database written before the day's index.
      {"2026_12_20_000004_create_events_request_index",
       nullptr,
       {"2026_12_21_000001_create_events_day_index", "2026_12_21_000002_create_day_excerpts",
        "2026_12_21_000003_create_events_day_fields"}},
      // One with the index of every column the page shows.
      {"2026_12_21_000002_create_day_excerpts",
       "CREATE INDEX events_day_index ON events (occurred_at, id, source, type, ended_at, title, "
       "project, ref, url, detail, highlighted)",
       {"2026_12_21_000003_create_events_day_fields"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.migratedTo);
    // With a day already stored.
    const std::filesystem::path path = dir_.path() / (std::string(c.migratedTo) + ".db");
    {
      store::Database before = store::Database::open(path);
      store::runMigrations(before, c.migratedTo);
      // Stopping at the given migration does not create this older index, so it is made by hand,
      // for the last migration to deal with.
      if (c.dayIndex) before.execute(c.dayIndex);
      // These two have records, from which the migrations must make excerpts. The ref contains
      // quotes, escaped once for JSON and once more for C++.
      before.execute(
          "INSERT INTO events (source, external_id, type, occurred_at, title, raw) VALUES "
          "('gitlab', 'p', 'push', '2024-03-05 07:00:00', 'pushed', "
          "'{\"push_data\":{\"ref\":\"feature/\\\"q\\\"\",\"commit_count\":2}}'), "
          "('jira', 'u', 'update', '2024-03-05 07:30:00', 'updated', "
          "'{\"items\":[{\"field\":\"Sprint\"}]}')");
      // "second" is inserted before "first" at the same second and so has the lower id: the tie
      // must follow the id, not the title or the external id.
      before.execute(
          "INSERT INTO events (source, external_id, type, occurred_at, title, url, highlighted) "
          "VALUES ('github', 'b', 'commit', '2024-03-05 12:00:00', 'second', 'https://x/b', 1), "
          "('gitlab', 'a', 'push', '2024-03-05 12:00:00', 'first', NULL, 0), "
          "('jira', 'c', 'comment', '2024-03-05 08:00:00', 'earliest', NULL, 0)");
    }
    store::Database db = store::Database::open(path);
    // The block above has closed its connection, so this one opens the older file as a newly
    // started program would.
    EXPECT_EQ(store::runMigrations(db), c.expectedMigrations);

    const auto from = at("2024-03-05 00:00:00");
    const auto to = at("2024-03-06 00:00:00");
    for (const bool onlyHighlighted : {false, true}) {
      std::vector<std::string> statements;
      db.setStatementObserver([&](const std::string& sql) { statements.push_back(sql); });
      const auto read = eventsBetween(db, from, to, onlyHighlighted, EventColumns::forDayPage);
      db.setStatementObserver({});
      std::vector<std::string> titles;
      for (const StoredEvent& e : read) titles.push_back(e.title);
      const std::vector<std::string> expected =
          onlyHighlighted
              ? std::vector<std::string>{"second"}
              : std::vector<std::string>{"pushed", "updated", "earliest", "second", "first"};
      EXPECT_EQ(titles, expected);
      // The push and the Jira update are not highlighted, so they are missing from the other read.
      if (!onlyHighlighted) {
        // The excerpts kept before are kept in the new form.
        EXPECT_EQ(pushBranch(read[0]), "feature/\"q\"");
        EXPECT_EQ(pushCommitCount(read[0]), 2);
        EXPECT_EQ(read[1].excerpt.fields, std::vector<std::string>{"Sprint"});
      }
      // The last event is "second" with its address when only highlighted ones are read, otherwise
      // "first", whose url is null.
      EXPECT_EQ(read.back().url, onlyHighlighted ? "https://x/b" : std::optional<std::string>());

      // Neither a look-up in the table for each event nor a sort.
      const auto day = std::find_if(statements.begin(), statements.end(), [](const auto& sql) {
        return sql.find("ORDER BY") != std::string::npos;
      });
      ASSERT_NE(day, statements.end());
      const store::Rows plan = db.select("EXPLAIN QUERY PLAN " + *day,
                                         {core::toStoredTime(from), core::toStoredTime(to)});
      // A sort would add a step of its own to the plan, so a single step means the index already
      // delivers the order.
      ASSERT_EQ(plan.size(), 1U) << onlyHighlighted;
      EXPECT_THAT(plan[0].text("detail"), HasSubstr("USING INDEX events_day_index"));
      // The plan says USING INDEX and not USING COVERING INDEX, so it does not tell whether the
      // table is visited as well. The bytecode does.
      EXPECT_TRUE(readsOnlyIndex(db, *day, {core::toStoredTime(from), core::toStoredTime(to)},
                                 "events_day_index"))
          << onlyHighlighted;
    }
  }
}

TEST_F(EventStore, SetHighlightedBindsTheFlagThenTheIds) {
  store({event("a"), event("b")});
  const auto& statements = watchStatements();
  // An empty list runs no statement at all and reports no change.
  EXPECT_EQ(setHighlighted(db_, {}, true), 0);
  EXPECT_TRUE(statements.empty());
  // The table was empty, so the two events have the ids 1 and 2. The flag's mark stands before
  // those of the ids, and the values must be bound in that order.
  EXPECT_EQ(setHighlighted(db_, {1, 2}, true), 2);
  EXPECT_THAT(statements, ElementsAre("UPDATE events SET highlighted = ? WHERE id IN (?, ?)"));
}

TEST_F(EventStore, InsertRowsWritesChunksAndAppendsTheSuffix) {
  db_.execute("CREATE TABLE t (k TEXT PRIMARY KEY, n INTEGER)");
  const auto& statements = watchStatements();
  // No rows means no statement, since an INSERT without a group of values would not be valid SQL.
  EXPECT_EQ(insertRows(db_, "t", {}), 0);
  EXPECT_TRUE(statements.empty());

  EXPECT_EQ(insertRows(db_, "t",
                       {{{"k", "a"}, {"n", std::int64_t{1}}}, {{"k", "b"}, {"n", store::kNull}}}),
            2);
  EXPECT_THAT(statements, ElementsAre("INSERT INTO t (k, n) VALUES (?, ?), (?, ?)"));
  const store::Rows rows = db_.select("SELECT k, n FROM t ORDER BY k");
  EXPECT_EQ(rows[0].optionalInteger("n"), 1);
  EXPECT_TRUE(rows[1].isNull("n"));

  // Rows affected as the database reports them: the conflicting row counts nothing.
  statements_.clear();
  // The same vector that `statements` refers to was just cleared, so the SELECT above is not
  // compared. Key "a" conflicts and is skipped, "c" goes in, hence one row affected. The suffix
  // loses its trailing spaces.
  EXPECT_EQ(insertRows(db_, "t",
                       {{{"k", "a"}, {"n", std::int64_t{5}}}, {{"k", "c"}, {"n", std::int64_t{3}}}},
                       "ON CONFLICT (k) DO NOTHING  "),
            1);
  EXPECT_THAT(statements,
              ElementsAre("INSERT INTO t (k, n) VALUES (?, ?), (?, ?) ON CONFLICT (k) DO NOTHING"));
}

TEST_F(EventStore, InsertRowsRefusesRowsWithOtherColumnsBeforeWriting) {
  db_.execute("CREATE TABLE t (k TEXT, n INTEGER)");
  // The same columns in another order, a missing column, and a row without columns. One column
  // list serves all rows of a statement and values are bound by position, so in the first case 1
  // would end up under k and "b" under n.
  const std::vector<std::vector<RowRecord>> bad = {
      {{{"k", "a"}, {"n", std::int64_t{1}}}, {{"n", std::int64_t{1}}, {"k", "b"}}},
      {{{"k", "a"}, {"n", std::int64_t{1}}}, {{"k", "b"}}},
      {{}},
  };
  for (const auto& rows : bad) EXPECT_THROW(insertRows(db_, "t", rows), std::invalid_argument);
  // The first row of the first two lists is valid, so an empty table shows that the check comes
  // before any write.
  EXPECT_EQ(db_.select("SELECT COUNT(*) AS n FROM t")[0].integer("n"), 0);
}

TEST(Placeholders, JoinsMarksWithCommas) {
  EXPECT_EQ(placeholders(0), "");
  EXPECT_EQ(placeholders(1), "?");
  EXPECT_EQ(placeholders(3), "?, ?, ?");
}

TEST(PushFields, ReadBranchAndCommitCountOfGitLabAndGitHubPushes) {
  struct Case {
    std::string type;
    const char* raw;
    std::optional<std::string> branch;
    std::int64_t commits;
  };
  // push_data goes before payload, but a value of the wrong type is passed over: with a null ref
  // and the count "4", payload gives "gh" and 2.9 cut to 2. refs/heads/ is stripped and an empty
  // rest is no branch, while a tag keeps its full ref. The commit in the last case shows that the
  // type matters for the branch but not for the count.
  const std::vector<Case> cases = {
      {"push", R"({"push_data":{"ref":"main","commit_count":3}})", "main", 3},
      {"push", R"({"payload":{"ref":"refs/heads/feature/x","size":2}})", "feature/x", 2},
      {"push", R"({"payload":{"ref":"refs/tags/v1.0"}})", "refs/tags/v1.0", 0},
      {"push", R"({"push_data":{"ref":"gl","commit_count":1},"payload":{"ref":"gh","size":9}})",
       "gl", 1},
      {"push", R"({"push_data":{"ref":null,"commit_count":"4"},"payload":{"ref":"gh","size":2.9}})",
       "gh", 2},
      {"push", R"({"payload":{"ref":"refs/heads/","size":true}})", std::nullopt, 0},
      {"push", R"({"payload":{"ref":42}})", std::nullopt, 0},
      {"push", R"({})", std::nullopt, 0},
      {"commit", R"({"payload":{"ref":"refs/heads/main","size":5}})", std::nullopt, 5},
  };
  for (const Case& c : cases) {
    StoredEvent e;
    e.type = c.type;
    e.raw = Json::parse(c.raw);
    // Filled by hand, as the event does not come from the database. The day page's events have no
    // raw record, so both functions must manage with the excerpt.
    e.excerpt = excerptOf(*e.raw);
    EXPECT_EQ(pushBranch(e), c.branch) << c.raw;
    EXPECT_EQ(pushCommitCount(e), c.commits) << c.raw;
  }
}

}  // namespace
}  // namespace vetrolog::collect
