#include "collect/github/github_collector.h"

#include <fmt/format.h>

#include <stdexcept>
#include <string_view>
#include <utility>

#include "collect/event.h"
#include "core/http_url.h"
#include "core/json_helpers.h"
#include "core/json_text.h"
#include "core/text.h"
#include "core/time.h"

namespace vetrolog::collect {
namespace {

using core::Json;

using namespace std::chrono_literals;

constexpr std::string_view kQueryTime = "yyyy-MM-dd'T'HH:mm:ss'Z'";
constexpr std::string_view kLogTime = "yyyy-MM-dd HH:mm";
constexpr std::size_t kSearchCap =
    static_cast<std::size_t>(GitHubCollector::kSearchPages * GitHubCollector::kPageSize);
// A window with more matches than the search returns is searched in halves,
// down to this length.
constexpr std::chrono::milliseconds kShortestSearch = 1h;

std::string logTime(const core::Instant& instant) {
  return instant.toUtc().format(kLogTime) + " UTC";
}

}  // namespace

GitHubCollector::GitHubCollector(GitHubConfig config, TicketRefFinder refs, GitHubNotice notice)
    : config_(std::move(config)), refs_(std::move(refs)), notice_(std::move(notice)) {}

std::string GitHubCollector::source() const {
  return sources::kGithub;
}

bool GitHubCollector::isConfigured() const {
  return core::isFilled(config_.token) && core::isFilled(config_.username);
}

const core::HttpClient& GitHubCollector::client() {
  if (!client_) client_ = githubClient(config_.token, notice_);
  return *client_;
}

void GitHubCollector::warn(const std::string& text) const {
  if (notice_) notice_(text);
}

void GitHubCollector::beginIncrementalRun() {
  commitReach_ = std::chrono::days(kIncrementalCommitReachDays);
}

void GitHubCollector::collect(core::Instant from, core::Instant to, const EventSink& sink,
                              std::stop_token stop) {
  searchCommits(from - commitReach_, to, sink, stop);
  if (to < core::Instant::now().minusDays(kFeedHorizonDays)) return;
  loadFeed(from, stop);
  yieldFeedEvents(from, to, sink, stop);
}

// One page of the commit search. An answer that says its results are
// incomplete is asked for once more; a second one fails the window rather
// than leave commits out without a word.
GitHubCollector::SearchPage GitHubCollector::searchPage(const std::string& query, int page,
                                                        std::stop_token stop) {
  for (int asked = 1;; ++asked) {
    core::HttpResponse response = client().get(
        "/search/commits", {{"q", query}, {"per_page", kPageSize}, {"page", page}}, stop);
    Json body = response.requireJson("GitHub");
    if (!core::isTrueAt(body, "incomplete_results"))
      return {std::move(response.body), std::move(body)};
    if (asked == 2) {
      throw std::runtime_error(fmt::format(
          "GitHub's commit search gave incomplete results twice for \"{}\": try again later",
          query));
    }
  }
}

void GitHubCollector::searchCommits(const core::Instant& from, const core::Instant& to,
                                    const EventSink& sink, std::stop_token stop) {
  const std::string query =
      fmt::format("author:{} author-date:{}..{}", config_.username, from.toUtc().format(kQueryTime),
                  to.toUtc().format(kQueryTime));
  for (int page = 1; page <= kSearchPages; ++page) {
    const SearchPage answer = searchPage(query, page, stop);
    const Json& body = answer.body;
    if (page == 1) {
      const auto total = core::integerAt(body, "total_count").value_or(0);
      if (total > static_cast<std::int64_t>(kSearchCap)) {
        if (to - from > kShortestSearch) {
          // Whole seconds, as the query writes them; both halves hold the
          // middle second, and the store keeps one of a commit found twice.
          const core::Instant middle =
              from + std::chrono::floor<std::chrono::seconds>((to - from) / 2);
          searchCommits(from, middle, sink, stop);
          searchCommits(middle, to, sink, stop);
          return;
        }
        warn(fmt::format(
            "the commit search returns at most {} of the {} commits from {} to {}; the others "
            "are not collected",
            kSearchCap, total, logTime(from), logTime(to)));
      }
    }
    const auto items = core::listElementsAt(body, answer.text, "items");
    for (const core::JsonElement& item : items) {
      throwIfStopped(stop);
      try {
        sink(commitEvent(item, refs_));
      } catch (const core::UnreadableDate& unreadable) {
        warn(fmt::format("skipped commit {}: {}", core::idTextAt(item.value, "sha").value_or("?"),
                         unreadable.what()));
      }
    }
    if (items.size() < kPageSize) return;
  }
}

bool GitHubCollector::feedReaches(const core::Instant& from) const {
  return !feed_.items.empty() && feed_.items.back().at < from;
}

void GitHubCollector::loadFeed(const core::Instant& from, std::stop_token stop) {
  const std::string path =
      fmt::format("/users/{}/events", core::percentEncode(config_.username, "!*'()"));
  while (!feed_.complete && feed_.pages < kFeedPages && !feedReaches(from)) {
    // A page counts once it has been read, so that a failed request is made
    // again by the next window instead of leaving a hole in the feed.
    const int page = feed_.pages + 1;
    const core::HttpResponse response =
        client().get(path, {{"per_page", kPageSize}, {"page", page}}, stop);
    const Json records = response.requireJson("GitHub");
    // An answer that is JSON but no list is an empty last page.
    const auto elements = core::listElements(records, response.body);
    feed_.pages = page;
    if (elements.size() < kPageSize) feed_.complete = true;
    for (const core::JsonElement& record : elements) {
      const std::string createdAt = core::textAtOr(record.value, "created_at", "");
      try {
        const core::Instant at = core::parseServiceTime(createdAt);
        feed_.items.push_back({record.value, std::string(record.text), at});
      } catch (const core::UnreadableDate& unreadable) {
        warn(fmt::format("skipped feed record {} ({}): {}",
                         core::idTextAt(record.value, "id").value_or("?"),
                         core::textAtOr(record.value, "type", "?"), unreadable.what()));
      }
    }
  }
  if (!feed_.complete && feed_.pages == kFeedPages && !feedReaches(from) && !feed_.capWarned) {
    feed_.capWarned = true;
    const std::string reach = feed_.items.empty() ? "nothing" : logTime(feed_.items.back().at);
    warn(fmt::format(
        "the events feed gives at most {} pages of {} records, which reach back to {}: older "
        "pushes, pull requests, reviews and comments are not collected",
        kFeedPages, kPageSize, reach));
  }
}

void GitHubCollector::yieldFeedEvents(const core::Instant& from, const core::Instant& to,
                                      const EventSink& sink, std::stop_token stop) const {
  for (const FeedRecord& item : feed_.items) {
    throwIfStopped(stop);
    if (item.at < from || !(item.at < to)) continue;
    if (auto event = feedEvent({item.record, item.text}, item.at, refs_)) sink(std::move(*event));
  }
}

}  // namespace vetrolog::collect
