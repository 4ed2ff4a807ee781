/*
 * Combines what is particular to one record kind with the fields common to a service's events; a
 * record without a usable id gets an empty externalId.
 */
#include "collect/record_mapping.h"

#include <utility>

#include "core/json_helpers.h"

namespace vetrolog::collect {

CollectedEvent mappedEvent(std::string_view source, const core::JsonElement& record,
                           const core::Instant& occurredAt, std::optional<std::string> project,
                           RecordMapping mapping, const TicketRefFinder& refs) {
  CollectedEvent event;
  event.source = std::string(source);
  event.externalId = core::idTextAt(record.value, "id").value_or("");
  event.type = std::move(mapping.type);
  event.occurredAt = occurredAt;
  // Has to come before the title is moved into the event below, or the search would run on a
  // moved-from string.
  event.ref = refs.find(mapping.title, mapping.secondText);
  event.title = std::move(mapping.title);
  event.project = std::move(project);
  event.url = std::move(mapping.url);
  event.detail = std::move(mapping.detail);
  event.raw = RawRecord::asSent(std::string(record.text));
  return event;
}

}  // namespace vetrolog::collect
