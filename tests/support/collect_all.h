#pragma once

#include <stop_token>
#include <utility>
#include <vector>

#include "collect/collector.h"

namespace vetrolog::test {

// Every event a collector yields for the window, in order.
inline std::vector<collect::CollectedEvent> collectAll(collect::Collector& collector,
                                                       const core::Instant& from,
                                                       const core::Instant& to,
                                                       std::stop_token stop = {}) {
  std::vector<collect::CollectedEvent> events;
  collector.collect(
      from, to, [&](collect::CollectedEvent event) { events.push_back(std::move(event)); }, stop);
  return events;
}

}  // namespace vetrolog::test
