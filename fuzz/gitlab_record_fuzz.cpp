// One GitLab record as the event list or a merge request's notes give it:
// any JSON either maps to an event or is skipped, and a date that cannot be
// read fails with the "Unreadable date" message only.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "collect/gitlab/gitlab_mapping.h"
#include "core/json_helpers.h"
#include "core/service_time.h"

namespace {

using vetrolog::core::Json;

void requireEvent(const vetrolog::collect::CollectedEvent& event, const Json& project,
                  std::string_view text) {
  if (event.source != "gitlab" || event.type.empty()) std::abort();
  // A link is made only under the project's own page.
  const auto web = vetrolog::core::textAt(project, "web_url");
  if (event.url && (!web || event.url->rfind(*web, 0) != 0)) std::abort();
  // The raw record is the record's text as it came.
  if (event.raw.text() != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<Json> record = vetrolog::core::tryParseJson(text);
  if (!record) return 0;
  static const vetrolog::collect::TicketRefFinder refs("KOMB, DEVOPS");
  // The record serves as the event, as its project (under "project") and as
  // a note of the merge request it names.
  const Json& project = vetrolog::core::objectAt(*record, "project");
  auto at = vetrolog::core::Instant::fromEpochSeconds(1'750'000'000);
  try {
    at = vetrolog::core::parseServiceTime(vetrolog::core::textAtOr(*record, "created_at", ""));
  } catch (const vetrolog::core::UnreadableDate&) {
  }
  if (const auto event = vetrolog::collect::gitlabEvent({*record, text}, at, project, refs))
    requireEvent(*event, project, text);
  const auto iid = vetrolog::collect::reviewedIid(*record);
  if (const auto review = vetrolog::collect::reviewEvent({*record, text}, at, *record,
                                                         iid.value_or(1), project, refs)) {
    if (review->type != "review") std::abort();
    requireEvent(*review, project, text);
  }
  return 0;
}
