/*
 * Checks an in-memory log that keeps entries with their levels in order, joins their texts with
 * newlines and loses none when threads write at once. An optional listener hears of an entry once
 * it is stored.
 */
#include "core/collect_log.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace vetrolog::core {
namespace {

using Level = CollectLog::Level;

TEST(CollectLog, RecordsEveryEntryWithoutListener) {
  CollectLog log;
  EXPECT_EQ(log.text(), "");
  log.info("[github] 3 events");
  EXPECT_EQ(log.text(), "[github] 3 events");
  log.warn("[gitlab] slow");
  log.error("[jira] 401");
  log.line("2024-05-02: 4 events");
  EXPECT_EQ(log.lines(), (std::vector<CollectLog::Entry>{{Level::info, "[github] 3 events"},
                                                         {Level::warn, "[gitlab] slow"},
                                                         {Level::error, "[jira] 401"},
                                                         {Level::line, "2024-05-02: 4 events"}}));
  // The joined text drops the levels and has no newline after the last entry.
  EXPECT_EQ(log.text(), "[github] 3 events\n[gitlab] slow\n[jira] 401\n2024-05-02: 4 events");
  EXPECT_EQ(levelName(Level::warn), "warn");
}

TEST(CollectLog, TellsTheListenerOfEachEntryAfterRecordingIt) {
  std::vector<std::string> heard;
  CollectLog* self = nullptr;
  CollectLog log([&](const CollectLog::Entry& entry) {
    heard.push_back(std::string(levelName(entry.level)) + " " + entry.text);
    heard.push_back("size " + std::to_string(self->lines().size()));
  });
  // The listener reads the log through this pointer, so it must be set before the first write.
  self = &log;
  log.error("failed");
  log.line("");
  EXPECT_EQ(heard, (std::vector<std::string>{"error failed", "size 1", "line ", "size 2"}));
  // An empty entry still counts: "failed", a newline, then nothing.
  EXPECT_EQ(log.text(), "failed\n");
}

TEST(CollectLog, WritesFromSeveralThreadsAreAllKept) {
  CollectLog log;
  {
    std::vector<std::jthread> writers;
    for (int t = 0; t < 4; ++t) {
      writers.emplace_back([&log] {
        for (int i = 0; i < 500; ++i) log.info("x");
      });
    }
  }
  // The writers join when their block ends, so 4 × 500 entries are in before this count.
  EXPECT_EQ(log.lines().size(), 2000U);
}

}  // namespace
}  // namespace vetrolog::core
