#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/job_guard.h"
#include "core/json.h"
#include "store/database.h"
#include "support/recording_view.h"
#include "support/temp_dir.h"
#include "support/virtual_loop.h"
#include "ui/app_context.h"

namespace vetrolog::test {

// An events row for a test. `at` and `end` are stored times
// ("2025-10-03 09:10:00"); a bare "HH:mm" is that time on 2025-10-03 (UTC).
struct SeedEvent {
  std::string source = "gitlab";
  std::string type = "comment";
  std::string at = "09:00";
  std::optional<std::string> end{};
  std::string title = "Some work";
  std::optional<std::string> project{};
  std::optional<std::string> ref{};
  std::optional<std::string> url{};
  std::optional<std::string> detail{};
  core::Json raw = core::Json::object();
  bool highlighted = false;
  std::optional<std::string> externalId{};  // none: a fresh one
};

// Inserts the row as collection would store it; returns its id.
std::int64_t seedEvent(store::Database& db, const SeedEvent& event);

// A GitLab push as its collector stores it.
SeedEvent gitlabPush(std::string at, std::string branch, std::int64_t commits,
                     std::string project = "grp/app", std::optional<std::string> ref = {});

// Friday 3 October 2025 (UTC): pushes, a merge request, a review, a Jira
// transition and a Teams meeting, in that order of time; KOMB-12 has a summary.
void seedFixtureDay(store::Database& db);

// A migrated database in a temporary directory and an AppContext over it,
// with a recording view and a virtual loop. Settings: UTC, day start 00:00.
struct DayContext {
  DayContext();

  TempDir dir;
  store::Database db;
  core::JobGuard jobs;
  VirtualLoop loop;
  RecordingView view;
  int refreshes = 0;
  std::string describe = "Automatic collection off.";
  // What went to the desktop clipboard; when it fails the page copies.
  std::vector<std::string> copied;
  bool clipboardFails = false;
  ui::AppContext context;
};

}  // namespace vetrolog::test
