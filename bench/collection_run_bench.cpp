// Collects a range of 30 days from a fake GitHub, GitLab and Jira that each
// take a fixed time to answer a request, through the real collector set, HTTP
// client and curl transport into a fresh database file, and prints the run's
// wall time beside the time the fakes spent answering, and their ratio: what
// the run adds to the services' own time.

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bench_figures.h"
#include "collect/collection_run.h"
#include "core/collect_log.h"
#include "core/http_client.h"
#include "core/time.h"
#include "shell/curl_transport.h"
#include "store/database.h"
#include "store/migrations.h"
#include "store/settings_record.h"
#include "support/fake_github.h"
#include "support/fake_gitlab.h"
#include "support/fake_jira.h"
#include "support/temp_dir.h"

namespace {

using namespace vetrolog;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

constexpr int kDays = 30;
constexpr int kCommitsPerDay = 20;
constexpr int kFeedRecords = 300;
constexpr int kGitLabEventsPerDay = 12;
constexpr int kJiraTickets = 60;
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

// Every two hours a push, a merge request opened, a comment on it or its
// approval, in three projects; each merge request's notes hold the approval.
void fillGitLab(test::FakeGitLab& gitlab, const core::Instant& now) {
  for (int project = 1; project <= 3; ++project) {
    gitlab.setProject(project,
                      {{"id", project},
                       {"web_url", fmt::format("https://gitlab.example/acme/p{}", project)},
                       {"path_with_namespace", fmt::format("acme/p{}", project)}});
  }
  std::vector<Json> events;
  const auto every = 24h / kGitLabEventsPerDay;
  for (int i = 0; i < kDays * kGitLabEventsPerDay; ++i) {
    const core::Instant at = now - 20min - i * every;
    const int project = i % 3 + 1;
    const int iid = i / 4 + 1;
    Json event = {{"id", 90'000 + i},
                  {"project_id", project},
                  {"author_id", 7},
                  {"created_at", githubTime(at)},
                  {"target_title", fmt::format("KOMB-{} Change {}", iid % 40, iid)}};
    switch (i % 4) {
      case 0:
        event.update({{"action_name", "pushed to"},
                      {"push_data",
                       {{"ref", fmt::format("feature/KOMB-{}", iid % 40)},
                        {"commit_count", 2},
                        {"commit_title", "Work on it"}}}});
        break;
      case 1:
        event.update(
            {{"action_name", "opened"}, {"target_type", "MergeRequest"}, {"target_iid", iid}});
        break;
      case 2:
        event.update({{"action_name", "commented on"},
                      {"target_type", "DiffNote"},
                      {"note",
                       {{"id", 70'000 + i},
                        {"body", "Looks right"},
                        {"noteable_type", "MergeRequest"},
                        {"noteable_iid", iid}}}});
        break;
      default:
        event.update(
            {{"action_name", "approved"}, {"target_type", "MergeRequest"}, {"target_iid", iid}});
        gitlab.setNotes(project, iid,
                        {{{"id", 80'000 + i},
                          {"body", "approved this merge request"},
                          {"system", true},
                          {"created_at", githubTime(at)},
                          {"author", {{"id", 7}}}}});
    }
    events.push_back(std::move(event));
  }
  gitlab.setEvents(std::move(events));
}

// Tickets worked on over the range: transitions, field changes and comments
// by the user and others; every fifth ticket so busy that a search answer
// carries only part of its changelog.
void fillJira(test::FakeJira& jira, const core::Instant& now) {
  std::vector<Json> issues;
  for (int t = 0; t < kJiraTickets; ++t) {
    const core::Instant last = now - 1h - t * (24h * kDays / kJiraTickets);
    const int count = t % 5 == 0 ? 130 : 8;
    std::vector<Json> histories;
    std::vector<Json> comments;
    for (int h = 0; h < count; ++h) {
      const core::Instant at = last - (count - h) * 10min;
      const std::string author = h % 2 == 0 ? jira.accountId() : "acc-other";
      Json item = h % 3 == 0
                      ? Json{{"field", "status"}, {"fromString", "To Do"}, {"toString", "Doing"}}
                      : Json{{"field", "labels"}, {"fromString", ""}, {"toString", "ui"}};
      histories.push_back({{"id", std::to_string(t * 1000 + h)},
                           {"created", githubTime(at)},
                           {"author", {{"accountId", author}}},
                           {"items", {item}}});
      if (h % 4 == 0) {
        comments.push_back({{"id", std::to_string(t * 1000 + h)},
                            {"created", githubTime(at)},
                            {"author", {{"accountId", author}}}});
      }
    }
    Json issue = test::FakeJira::issue(fmt::format("KOMB-{}", t + 1), fmt::format("Ticket {}", t),
                                       githubTime(last), std::move(histories), std::move(comments));
    issue["fields"]["creator"] = {{"accountId", jira.accountId()}};
    issues.push_back(std::move(issue));
  }
  jira.setIssues(std::move(issues));
}

}  // namespace

int main() {
  test::TempDir dir;
  store::Database db = store::Database::open(dir.path() / "vetrolog.db");
  store::runMigrations(db);

  test::FakeGitHub github("octo", test::FakeHttpServer::Connections::kept);
  const core::Instant now = core::Instant::now();
  github.setCommits(commits(now, github.url()));
  github.setEvents(feed(now));
  github.setServiceDelay(kServiceDelay);
  ::setenv("VETROLOG_GITHUB_API_URL", github.url().c_str(), 1);
  // The fakes keep connections open, as the real services do.
  test::FakeGitLab gitlab(test::FakeHttpServer::Connections::kept);
  fillGitLab(gitlab, now);
  gitlab.setServiceDelay(kServiceDelay);
  test::FakeJira jira("acc-bench", test::FakeHttpServer::Connections::kept);
  fillJira(jira, now);
  jira.setServiceDelay(kServiceDelay);
  core::setTransport(shell::curlTransport());

  store::Settings settings;
  settings.set("timezone", "UTC");
  settings.set("day_start", "00:00");
  settings.set("github.username", "octo");
  settings.set("github.token", "bench-token");
  settings.set("jira.project_keys", "KOMB");
  settings.set("gitlab.url", gitlab.url());
  settings.set("gitlab.token", "bench-token");
  settings.set("jira.url", jira.url());
  settings.set("jira.email", "bench@example.com");
  settings.set("jira.token", "bench-token");

  collect::CollectRequest request;
  request.from = core::formatDay(core::activityToday("UTC").minusDays(kDays - 1));
  request.to = "today";

  const auto serviceSoFar = [&] {
    return std::chrono::duration<double>(github.serviceTime() + gitlab.serviceTime() +
                                         jira.serviceTime())
        .count();
  };
  // The moment the last source's line is written: the sources are done and
  // the steps after them (ticket summaries, open work) begin.
  std::optional<std::pair<Clock::time_point, double>> sourcesDone;
  core::CollectLog log([&](const core::CollectLog::Entry& entry) {
    if (entry.text.starts_with("[jira]")) sourcesDone = {Clock::now(), serviceSoFar()};
  });
  const auto start = Clock::now();
  const bool ok = collect::runCollection(collect::RunContext{settings, db}, request, log);
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double service = serviceSoFar();

  const auto stored = db.select("SELECT COUNT(*) AS n FROM events")[0].integer("n");
  fmt::print("collection run of {} days from {}: {}\n", kDays, *request.from, ok ? "ok" : "failed");
  for (const auto& line : log.lines()) fmt::print("  {}\n", line.text);
  fmt::print("{} ms service delay per request\n", kServiceDelay.count());
  fmt::print("github requests: {} ({} commit search, {} feed), service time {:.3f} s\n",
             github.requests().size(),
             github.requestCount(test::FakeGitHub::Endpoint::commitSearch),
             github.requestCount(test::FakeGitHub::Endpoint::events),
             std::chrono::duration<double>(github.serviceTime()).count());
  fmt::print("gitlab requests: {} ({} events, {} projects, {} notes), service time {:.3f} s\n",
             gitlab.requests().size(), gitlab.requestCount(test::FakeGitLab::kEvents),
             gitlab.requestCount(test::FakeGitLab::kProject),
             gitlab.requestCount(test::FakeGitLab::kNotes),
             std::chrono::duration<double>(gitlab.serviceTime()).count());
  fmt::print(
      "jira requests: {} ({} account, {} search, {} changelog, {} comments), service time {:.3f} "
      "s\n",
      jira.requests().size(), jira.requestCount(test::FakeJira::kMyself),
      jira.requestCount(test::FakeJira::kSearch), jira.requestCount(test::FakeJira::kChangelog),
      jira.requestCount(test::FakeJira::kComments),
      std::chrono::duration<double>(jira.serviceTime()).count());
  fmt::print("events stored: {}\n", stored);
  if (sourcesDone) {
    const double sourcesWall = std::chrono::duration<double>(sourcesDone->first - start).count();
    fmt::print("the three sources: wall time {:.3f} s, service time {:.3f} s, ratio {:.2f}\n",
               sourcesWall, sourcesDone->second,
               sourcesDone->second > 0 ? sourcesWall / sourcesDone->second : 0.0);
  }
  fmt::print("whole run: wall time {:.3f} s, service time {:.3f} s, ratio {:.2f}\n", wall, service,
             service > 0 ? wall / service : 0.0);

  // Requests over one kept connection come from the same client port.
  const auto connections = [](const std::vector<test::RecordedRequest>& requests) {
    std::set<int> ports;
    for (const auto& request : requests) ports.insert(request.remotePort);
    return fmt::format("{} for {} requests", ports.size(), requests.size());
  };
  bench::BenchFigures figures("collection run");
  for (const auto& [name, requests] :
       {std::pair{"GitHub", github.requests()}, std::pair{"GitLab", gitlab.requests()},
        std::pair{"Jira", jira.requests()}}) {
    fmt::print("connections to {}: {}\n", name, connections(requests));
    figures.add(fmt::format("collection run: connections to {}", name), connections(requests));
  }
  figures.add("collection run wall time / service time",
              fmt::format("{:.2f}", service > 0 ? wall / service : 0.0));
  core::setTransport({});
  return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
