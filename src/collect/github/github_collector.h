#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "collect/collector.h"
#include "collect/github/github_client.h"
#include "collect/github/github_mapping.h"
#include "collect/ticket_refs.h"
#include "core/http_client.h"
#include "core/json.h"

namespace vetrolog::collect {

struct GitHubConfig {
  std::string token;
  std::string username;
};

// The user's GitHub activity: the commits they authored, from the commit
// search, and their pull requests, reviews, comments, issues and pushes,
// from their events feed. GitHub keeps about 90 days of the feed; older
// windows yield commits only.
//
// The feed is read lazily and kept for the life of the instance, so the
// windows of one run or backfill share at most kFeedPages requests: a window
// already covered by what was read costs none.
class GitHubCollector final : public Collector {
 public:
  static constexpr int kSearchPages = 10;
  static constexpr int kFeedPages = 3;
  static constexpr int kPageSize = 100;
  static constexpr int kFeedHorizonDays = 90;
  // How far the commit search of an incremental run reaches back before its
  // window: the search finds commits by their author date, and a branch
  // merged days after it was written brings commits older than every later
  // window.
  static constexpr int kIncrementalCommitReachDays = 14;

  // `notice` receives the texts of rate-limit waits; without it the client
  // does not wait.
  GitHubCollector(GitHubConfig config, TicketRefFinder refs, GitHubNotice notice = {});

  std::string source() const override;
  bool isConfigured() const override;
  void beginIncrementalRun() override;
  void collect(core::Instant from, core::Instant to, const EventSink& sink,
               std::stop_token stop) override;

 private:
  const core::HttpClient& client();
  void warn(const std::string& text) const;
  void searchCommits(const core::Instant& from, const core::Instant& to, const EventSink& sink,
                     std::stop_token stop);
  // A page of the commit search: its text and what it parsed as.
  struct SearchPage {
    std::string text;
    core::Json body;
  };
  SearchPage searchPage(const std::string& query, int page, std::stop_token stop);
  void loadFeed(const core::Instant& from, std::stop_token stop);
  bool feedReaches(const core::Instant& from) const;
  void yieldFeedEvents(const core::Instant& from, const core::Instant& to, const EventSink& sink,
                       std::stop_token stop) const;

  GitHubConfig config_;
  TicketRefFinder refs_;
  GitHubNotice notice_;
  std::optional<core::HttpClient> client_;
  std::chrono::hours commitReach_{0};

  // A feed record, its text as it came and the instant it happened at.
  struct FeedRecord {
    core::Json record;
    std::string text;
    core::Instant at;
  };
  // The feed as read so far, newest record first; records whose date cannot
  // be read are left out.
  struct Feed {
    std::vector<FeedRecord> items;
    int pages = 0;
    bool complete = false;  // a page came back short
    bool capWarned = false;
  };
  Feed feed_;
};

}  // namespace vetrolog::collect
