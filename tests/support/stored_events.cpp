#include "support/stored_events.h"

#include "collect/event_store.h"
#include "core/time.h"

namespace vetrolog::test {
namespace {

core::Instant instantOf(std::string_view at) {
  if (at.size() == 5) return core::fromStoredTime("2025-10-03 " + std::string(at) + ":00");
  return core::fromStoredTime(at);
}

}  // namespace

collect::StoredEvent EventFixture::event(EventFields fields) {
  collect::StoredEvent event;
  event.id = fields.id != 0 ? fields.id : nextId_;
  nextId_ = event.id + 1;
  event.source = std::move(fields.source);
  event.externalId = "x" + std::to_string(event.id);
  event.type = std::move(fields.type);
  event.occurredAt = instantOf(fields.at);
  if (fields.end) event.endedAt = instantOf(*fields.end);
  event.title = std::move(fields.title);
  event.project = std::move(fields.project);
  event.ref = std::move(fields.ref);
  event.url = std::move(fields.url);
  event.detail = std::move(fields.detail);
  event.raw = std::move(fields.raw);
  event.excerpt = collect::excerptOf(*event.raw);
  event.highlighted = fields.highlighted;
  return event;
}

collect::StoredEvent EventFixture::gitlabPush(std::string_view at, std::string_view branch,
                                              std::int64_t commits, std::string_view project,
                                              std::optional<std::string> ref) {
  core::Json pushData = {{"action", "pushed"}, {"ref_type", "branch"}, {"commit_count", commits}};
  if (!branch.empty()) pushData["ref"] = branch;
  return event({.source = "gitlab",
                .type = "push",
                .at = std::string(at),
                .title = "Pushed to " + std::string(branch),
                .project = std::string(project),
                .ref = std::move(ref),
                .detail = std::to_string(commits) + " commit(s) on " + std::string(branch),
                .raw = {{"push_data", pushData}}});
}

collect::StoredEvent EventFixture::githubPush(std::string_view at, std::string_view branch,
                                              std::int64_t size, std::string_view repo,
                                              std::optional<std::string> ref) {
  return event(
      {.source = "github",
       .type = "push",
       .at = std::string(at),
       .title = "Pushed to " + std::string(branch),
       .project = std::string(repo),
       .ref = std::move(ref),
       .raw = {{"payload", {{"ref", "refs/heads/" + std::string(branch)}, {"size", size}}}}});
}

}  // namespace vetrolog::test
