#pragma once

#include <map>
#include <set>
#include <string>

#include "store/database.h"

namespace vetrolog::ui {

// Ticket key -> summary for those of `keys` whose summary is known.
std::map<std::string, std::string> ticketSummaryMap(store::Database& db,
                                                    const std::set<std::string>& keys);

}  // namespace vetrolog::ui
