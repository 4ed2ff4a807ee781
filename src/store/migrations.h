#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "store/database.h"

namespace vetrolog::store {

struct Migration {
  std::string name;
  std::vector<std::string> statements;
};

// Released entries are never edited; a schema change is a new entry at the end.
extern const std::vector<Migration> MIGRATIONS;

// Applies every migration the database has not recorded, in list order, and
// returns the names applied now, each in a transaction of its own. A failing
// statement stops the run with its error and leaves that migration undone and
// unrecorded. With `last`, the run stops after the migration of that name.
// A stop asked for ends the run before its next statement, as a failure.
std::vector<std::string> runMigrations(Database& db,
                                       std::optional<std::string_view> last = std::nullopt,
                                       std::stop_token stop = {});

// Whether the database was made by an earlier release and has migrations
// still to run. A new, empty file is not: its migrations take no time.
bool needsUpgrade(Database& db);

}  // namespace vetrolog::store
