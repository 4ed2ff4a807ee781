#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "store/database.h"

namespace vetrolog::collect {

// Ticket key to summary, for the keys whose summary is known.
using TicketSummaryMap = std::map<std::string, std::string>;

// The known summaries of the tickets table, only those of `keys` when given.
TicketSummaryMap ticketSummaryMap(store::Database& db,
                                  const std::optional<std::vector<std::string>>& keys = {});

}  // namespace vetrolog::collect
