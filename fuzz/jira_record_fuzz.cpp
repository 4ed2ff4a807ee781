// One Jira ticket as a search answer gives it, with the changelog and the
// comments it carries: any JSON maps to events of that ticket only, each
// keeping its entry's text, and a date that cannot be read fails with the
// "Unreadable date" message only.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "collect/jira/jira_mapping.h"
#include "core/json_helpers.h"
#include "core/json_text.h"
#include "core/service_time.h"

namespace {

using vetrolog::collect::JiraEntry;
using vetrolog::core::Json;
using vetrolog::core::JsonPath;

// The entries of the list that the ticket carries at `at`, as the collector
// takes them from a search answer.
std::vector<JiraEntry> entriesAt(const Json& issue, std::string_view text, JsonPath at,
                                 std::string_view listKey) {
  const Json& embedded = vetrolog::core::objectAt(issue, at);
  const auto embeddedText = vetrolog::core::jsonTextAt(text, at).value_or(std::string_view());
  std::vector<JiraEntry> entries;
  for (const auto& element : vetrolog::core::listElementsAt(embedded, embeddedText, listKey))
    entries.push_back({element.value, std::string(element.text)});
  return entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<Json> issue = vetrolog::core::tryParseJson(text);
  if (!issue) return 0;
  const std::string key = vetrolog::core::textAtOr(*issue, "key", "");
  const vetrolog::collect::JiraScope scope{
      "me-1", "https://komb.example.net", vetrolog::core::Instant::fromEpochSeconds(946'684'800),
      vetrolog::core::Instant::fromEpochSeconds(4'102'444'800)};
  const auto histories = entriesAt(*issue, text, "changelog", "histories");
  const auto comments = entriesAt(*issue, text, {"fields", "comment"}, "comments");
  const auto check = [&](vetrolog::collect::CollectedEvent event) {
    if (event.source != "jira" || event.type.empty() || event.ref != key) std::abort();
    if (event.externalId.rfind(key + ":", 0) != 0) std::abort();
    if (!event.url || event.url->rfind(scope.siteUrl + "/browse/", 0) != 0) std::abort();
    if (event.occurredAt < scope.from || !(event.occurredAt < scope.to)) std::abort();
    // The raw record is an entry's own text, or none for the ticket's creation.
    const std::string& raw = event.raw.text();
    const auto isEntry = [&](const JiraEntry& entry) { return entry.text == raw; };
    if (raw != "{}" && std::none_of(histories.begin(), histories.end(), isEntry) &&
        std::none_of(comments.begin(), comments.end(), isEntry))
      std::abort();
  };
  try {
    vetrolog::collect::yieldJiraIssueEvents(*issue, histories, comments, scope, check);
  } catch (const vetrolog::core::UnreadableDate&) {
  }
  return 0;
}
