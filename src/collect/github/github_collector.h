#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "collect/collector.h"
#include "collect/github/github_client.h"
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

  // `notice` receives the texts of rate-limit waits; without it the client
  // does not wait.
  GitHubCollector(GitHubConfig config, TicketRefFinder refs, GitHubNotice notice = {});

  std::string source() const override;
  bool isConfigured() const override;
  void collect(core::Instant from, core::Instant to, const EventSink& sink,
               std::stop_token stop) override;

 private:
  const core::HttpClient& client();
  void searchCommits(const core::Instant& from, const core::Instant& to, const EventSink& sink,
                     std::stop_token stop);
  void loadFeed(const core::Instant& from, std::stop_token stop);
  bool feedReaches(const core::Instant& from) const;
  void yieldFeedEvents(const core::Instant& from, const core::Instant& to, const EventSink& sink,
                       std::stop_token stop) const;

  GitHubConfig config_;
  TicketRefFinder refs_;
  GitHubNotice notice_;
  std::optional<core::HttpClient> client_;

  // The feed as read so far, newest record first.
  struct Feed {
    std::vector<core::Json> items;
    int pages = 0;
    bool complete = false;  // a page came back short
  };
  Feed feed_;
};

}  // namespace vetrolog::collect
