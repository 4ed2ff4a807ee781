#include "support/day_fixture.h"

#include <atomic>
#include <stdexcept>

#include "store/migrations.h"

namespace vetrolog::test {
namespace {

std::string storedTimeOf(const std::string& at) {
  return at.size() == 5 ? "2025-10-03 " + at + ":00" : at;
}

store::Value valueOf(const std::optional<std::string>& text) {
  return text ? store::Value(*text) : store::kNull;
}

}  // namespace

std::int64_t seedEvent(store::Database& db, const SeedEvent& event) {
  static std::atomic<int> next{1};
  const std::string externalId = event.externalId.value_or("seed-" + std::to_string(next++));
  const auto result = db.execute(
      "INSERT INTO events (source, external_id, type, occurred_at, ended_at, title, project, ref, "
      "url, detail, raw, highlighted, created_at, updated_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, '2025-10-03 20:00:00', '2025-10-03 20:00:00')",
      {event.source, externalId, event.type, storedTimeOf(event.at),
       event.end ? store::Value(storedTimeOf(*event.end)) : store::kNull, event.title,
       valueOf(event.project), valueOf(event.ref), valueOf(event.url), valueOf(event.detail),
       event.raw.dump(), std::int64_t{event.highlighted ? 1 : 0}});
  return *result.lastInsertId;
}

SeedEvent gitlabPush(std::string at, std::string branch, std::int64_t commits, std::string project,
                     std::optional<std::string> ref) {
  return SeedEvent{
      .source = "gitlab",
      .type = "push",
      .at = std::move(at),
      .title = "Pushed to " + branch,
      .project = std::move(project),
      .ref = std::move(ref),
      .detail = std::to_string(commits) + " commit(s) on " + branch,
      .raw = {{"push_data",
               {{"action", "pushed"},
                {"ref_type", "branch"},
                {"ref", branch},
                {"commit_count", commits}}}},
  };
}

void seedFixtureDay(store::Database& db) {
  seedEvent(db, gitlabPush("09:10", "KOMB-12-export", 2, "grp/app", "KOMB-12"));
  seedEvent(db, gitlabPush("09:25", "KOMB-12-export", 1, "grp/app", "KOMB-12"));
  seedEvent(db, SeedEvent{.source = "gitlab",
                          .type = "mr_opened",
                          .at = "10:02",
                          .title = "!45 KOMB-12 Add export",
                          .project = "grp/app",
                          .ref = "KOMB-12",
                          .url = "https://gitlab.example/grp/app/-/merge_requests/45"});
  seedEvent(db, SeedEvent{.source = "github",
                          .type = "review",
                          .at = "11:30",
                          .title = "#7 Fix login",
                          .project = "org/app",
                          .url = "https://github.example/org/app/pull/7",
                          .detail = "approved"});
  seedEvent(db, SeedEvent{.source = "jira",
                          .type = "transition",
                          .at = "13:05",
                          .title = "Add export",
                          .project = "KOMB",
                          .ref = "KOMB-12",
                          .detail = "To Do \u2192 In Progress"});
  seedEvent(db, SeedEvent{.source = "teams",
                          .type = "meeting",
                          .at = "14:00",
                          .end = "2025-10-03 15:00:00",
                          .title = "Sprint review"});
  db.execute(
      "INSERT INTO tickets (key, summary, fetched_at) VALUES ('KOMB-12', 'Add export', "
      "'2025-10-03 20:00:00')");
}

DayContext::DayContext()
    : db(store::Database::open(dir.path() / "vetrolog.db")),
      context(ui::AppContext{
          .db = db,
          .settings = {},
          .jobs = jobs,
          .view = view,
          .loop = loop,
          .secrets = nullptr,
          .openUrl = {},
          .revealInFolder = {},
          .copyToClipboard =
              [this](const std::string& text) {
                if (clipboardFails) throw std::runtime_error("no clipboard here");
                copied.push_back(text);
              },
          .configDir = dir.path(),
          .version = "2.4.0",
          .storage = {},
          .refresh =
              [this](std::function<void()> rendered) {
                ++refreshes;
                if (rendered) rendered();
              },
          .settingsSaved = [] {},
          .autoCollectDescribe = [this] { return describe; },
      }) {
  store::runMigrations(db);
  context.settings.set("timezone", "UTC");
  context.settings.set("day_start", "00:00");
}

}  // namespace vetrolog::test
