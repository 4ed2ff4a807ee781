// One GitHub record as the commit search or the events feed gives it: any
// JSON either maps to an event or is skipped, and a date that cannot be read
// fails with the "Unreadable date" message only.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "collect/github/github_mapping.h"
#include "core/json_helpers.h"
#include "core/service_time.h"

namespace {

using vetrolog::core::Json;

void requireEvent(const vetrolog::collect::CollectedEvent& event, std::string_view text) {
  if (event.source != "github" || event.type.empty()) std::abort();
  // The raw record is the record's text as it came.
  if (event.raw.text() != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<Json> record = vetrolog::core::tryParseJson(text);
  if (!record) return 0;
  static const vetrolog::collect::TicketRefFinder refs("KOMB, DEVOPS");
  try {
    requireEvent(vetrolog::collect::commitEvent({*record, text}, refs), text);
  } catch (const vetrolog::core::UnreadableDate&) {
  }
  const auto at = vetrolog::core::Instant::fromEpochSeconds(1'750'000'000);
  if (const auto event = vetrolog::collect::feedEvent({*record, text}, at, refs))
    requireEvent(*event, text);
  return 0;
}
