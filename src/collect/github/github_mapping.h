#pragma once

#include <optional>

#include "collect/event.h"
#include "collect/ticket_refs.h"
#include "core/instant.h"
#include "core/json.h"
#include "core/json_text.h"

namespace vetrolog::collect {

// The event of one commit-search item, which keeps the item's text as its raw
// record. Throws std::runtime_error "Unreadable date ..." when its author date
// cannot be read.
CollectedEvent commitEvent(const core::JsonElement& item, const TicketRefFinder& refs);

// The event of one events-feed record that happened at `occurredAt`, which
// keeps the record's text as its raw record; none for a record kind or action
// that is not collected.
std::optional<CollectedEvent> feedEvent(const core::JsonElement& record,
                                        const core::Instant& occurredAt,
                                        const TicketRefFinder& refs);

}  // namespace vetrolog::collect
