#pragma once

#include <cstdint>
#include <optional>

#include "collect/event.h"
#include "collect/ticket_refs.h"
#include "core/instant.h"
#include "core/json.h"
#include "core/json_text.h"

namespace vetrolog::collect {

// The event of one record of the user's event list that happened at
// `occurredAt`, with `project` the record of its project (empty when it
// names none), which keeps the record's text as its raw record; none for a
// record kind that is not collected.
std::optional<CollectedEvent> gitlabEvent(const core::JsonElement& event,
                                          const core::Instant& occurredAt,
                                          const core::Json& project, const TicketRefFinder& refs);

// The merge request whose notes may hold the user's review: the one a
// comment was made on, or the one the event approved.
std::optional<std::int64_t> reviewedIid(const core::Json& event);

// The review of one note of merge request `iid` that happened at
// `occurredAt`: none unless the note is a system note by the author of
// `event` (the event that led to the merge request) that records an approval
// or a request for changes.
std::optional<CollectedEvent> reviewEvent(const core::JsonElement& note,
                                          const core::Instant& occurredAt, const core::Json& event,
                                          std::int64_t iid, const core::Json& project,
                                          const TicketRefFinder& refs);

}  // namespace vetrolog::collect
