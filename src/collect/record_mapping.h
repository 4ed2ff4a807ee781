#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "collect/event.h"
#include "collect/ticket_refs.h"
#include "core/instant.h"
#include "core/json_text.h"

namespace vetrolog::collect {

// What a service's table of record kinds gives for one record, before the
// fields every event of that service shares are filled in.
struct RecordMapping {
  std::string type;
  std::string title;
  std::optional<std::string> url;
  std::optional<std::string> detail;
  std::optional<std::string> secondText;  // looked at for the ticket key after the title
};

// The event of one mapped record: its id, the ticket key found in the title
// (else the second text), and the record's text as it was sent.
CollectedEvent mappedEvent(std::string_view source, const core::JsonElement& record,
                           const core::Instant& occurredAt, std::optional<std::string> project,
                           RecordMapping mapping, const TicketRefFinder& refs);

}  // namespace vetrolog::collect
