#pragma once

#include <cstdint>
#include <map>
#include <stop_token>
#include <string>

#include "collect/collector.h"
#include "collect/gitlab/gitlab_client.h"
#include "collect/ticket_refs.h"
#include "core/http_client.h"
#include "core/json.h"

namespace vetrolog::collect {

// The user's GitLab activity from their event list: pushes, merge requests,
// issues and comments, on any GitLab instance. Reviews come from the notes of
// the merge requests the user commented on or approved in the window: GitLab
// records an approval or a request for changes as a system note of the
// merge request, while the event list only says "approved".
//
// Project records are fetched once per instance and shared by its windows.
class GitLabCollector final : public Collector {
 public:
  static constexpr int kEventPages = 50;
  static constexpr int kNotePages = 10;
  static constexpr int kPageSize = 100;

  GitLabCollector(GitLabConfig config, TicketRefFinder refs);

  std::string source() const override;
  bool isConfigured() const override;
  void collect(core::Instant from, core::Instant to, const EventSink& sink,
               std::stop_token stop) override;

 private:
  // A merge request whose notes are to be scanned: the first event of the
  // window that concerns it, and its iid.
  struct Reviewed {
    core::Json event;
    std::int64_t iid = 0;
  };

  // The project record for an id, from the cache or from GitLab; an empty
  // record when GitLab's answer was empty.
  const core::Json& project(const core::HttpClient& client, std::int64_t id, std::stop_token stop);
  // The project of an event; an empty record when it names none.
  const core::Json& projectOf(const core::HttpClient& client, const core::Json& event,
                              std::stop_token stop);
  void yieldReviews(const core::HttpClient& client, const Reviewed& reviewed,
                    const core::Instant& from, const core::Instant& to, const EventSink& sink,
                    std::stop_token stop);

  GitLabConfig config_;
  TicketRefFinder refs_;
  std::map<std::int64_t, core::Json> projects_;
};

}  // namespace vetrolog::collect
