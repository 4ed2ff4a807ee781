// Collects a range of 30 days from a fake GitHub that takes a fixed time to
// answer each request, through the real collector set, HTTP client and curl
// transport into a fresh database file, and prints the run's wall time beside
// the time the fake spent answering, and their ratio: what the run adds to
// the service's own time.

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "collect/collection_run.h"
#include "core/collect_log.h"
#include "core/http_client.h"
#include "core/time.h"
#include "shell/curl_transport.h"
#include "store/database.h"
#include "store/migrations.h"
#include "store/settings_record.h"
#include "support/fake_github.h"
#include "support/temp_dir.h"

namespace {

using namespace vetrolog;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

constexpr int kDays = 30;
constexpr int kCommitsPerDay = 20;
constexpr int kFeedRecords = 300;
constexpr auto kServiceDelay = 25ms;

std::string githubTime(const core::Instant& at) {
  return at.toUtc().format("yyyy-MM-dd'T'HH:mm:ss'Z'");
}

// Commits spread over the range, every 72 minutes; the newest an hour ago.
std::vector<Json> commits(const core::Instant& now, const std::string& web) {
  std::vector<Json> items;
  for (int i = 0; i < kDays * kCommitsPerDay; ++i) {
    const std::string sha = fmt::format("{:040x}", i + 1);
    items.push_back({{"sha", sha},
                     {"html_url", web + "/acme/app/commit/" + sha},
                     {"commit",
                      {{"message", fmt::format("KOMB-{}: change number {}\n\nDetails.", i % 40, i)},
                       {"author", {{"name", "Octo"}, {"date", githubTime(now - 1h - i * 72min)}}}}},
                     {"repository", {{"full_name", "acme/app"}}}});
  }
  return items;
}

// Pushes and pull requests, newest first, every two hours.
std::vector<Json> feed(const core::Instant& now) {
  std::vector<Json> records;
  for (int i = 0; i < kFeedRecords; ++i) {
    Json payload = i % 3 == 0 ? Json{{"action", "opened"},
                                     {"pull_request",
                                      {{"number", i},
                                       {"title", fmt::format("Change {}", i)},
                                       {"html_url", "https://github.example/acme/app/pull/1"},
                                       {"head", {{"ref", fmt::format("feature/KOMB-{}", i)}}}}}}
                              : Json{{"ref", "refs/heads/main"}, {"size", 2}};
    records.push_back({{"id", std::to_string(50'000 + i)},
                       {"type", i % 3 == 0 ? "PullRequestEvent" : "PushEvent"},
                       {"repo", {{"name", "acme/app"}}},
                       {"created_at", githubTime(now - 30min - i * 2h)},
                       {"payload", payload}});
  }
  return records;
}

}  // namespace

int main() {
  test::TempDir dir;
  store::Database db = store::Database::open(dir.path() / "vetrolog.db");
  store::runMigrations(db);

  test::FakeGitHub github("octo");
  const core::Instant now = core::Instant::now();
  github.setCommits(commits(now, github.url()));
  github.setEvents(feed(now));
  github.setServiceDelay(kServiceDelay);
  ::setenv("VETROLOG_GITHUB_API_URL", github.url().c_str(), 1);
  core::setTransport(shell::curlTransport());

  store::Settings settings;
  settings.set("timezone", "UTC");
  settings.set("day_start", "00:00");
  settings.set("github.username", "octo");
  settings.set("github.token", "bench-token");
  settings.set("jira.project_keys", "KOMB");

  collect::CollectRequest request;
  request.from = core::formatDay(core::activityToday("UTC").minusDays(kDays - 1));
  request.to = "today";

  core::CollectLog log;
  const auto start = Clock::now();
  const bool ok = collect::runCollection(collect::RunContext{settings, db}, request, log);
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double service = std::chrono::duration<double>(github.serviceTime()).count();

  const auto stored = db.select("SELECT COUNT(*) AS n FROM events")[0].integer("n");
  fmt::print("collection run of {} days from {}: {}\n", kDays, *request.from, ok ? "ok" : "failed");
  for (const auto& line : log.lines()) fmt::print("  {}\n", line.text);
  fmt::print("requests: {} ({} commit search, {} feed), {} ms service delay each\n",
             github.requests().size(),
             github.requestCount(test::FakeGitHub::Endpoint::commitSearch),
             github.requestCount(test::FakeGitHub::Endpoint::events), kServiceDelay.count());
  fmt::print("events stored: {}\n", stored);
  fmt::print("wall time {:.3f} s, service time {:.3f} s, ratio {:.2f}\n", wall, service,
             service > 0 ? wall / service : 0.0);

  core::setTransport({});
  return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
