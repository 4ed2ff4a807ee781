#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "core/collect_log.h"
#include "core/job_guard.h"
#include "core/time.h"
#include "store/database.h"
#include "store/secret_store.h"
#include "store/settings_record.h"

namespace vetrolog::app::commands {

// A wrong command line; its message is shown as one line, with status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A command's words after its name: the plain ones in order, and the values
// of its options ("--source" may come several times; a flag has "").
struct Arguments {
  std::vector<std::string> words;
  std::multimap<std::string, std::string> options;

  bool has(const std::string& option) const { return options.contains(option); }
  std::vector<std::string> all(const std::string& option) const;
};

// What a command works with, opened once by the command line. `settings`
// hold no secrets: a command that needs the tokens asks for them with
// readSecrets() once its arguments are known to be good.
struct CommandContext {
  store::Database& db;
  const store::Settings& settings;
  core::JobGuard& jobs;
  std::ostream& out;
  std::ostream& err;
  std::stop_token stop;
  // The settings with their secrets from the desktop's secret store; throws
  // std::runtime_error with one line for the user when the store cannot be
  // reached or the keyring is locked.
  std::function<store::Settings()> readSecrets;
  // Handed to the collectors, which keep a sign-in's token there.
  std::shared_ptr<store::SecretStore> secrets;
};

// The names given with --source, each checked to be one of the four sources;
// throws UsageError for any other.
std::vector<std::string> sourcesOf(const Arguments& arguments);

// Prints each log line as it is written.
core::CollectLog printingLog(std::ostream& out);

// Whether any of `sources` (all four when empty) has what it needs to collect;
// when none has, prints the line that says where to set one up.
bool anySourceSetUp(CommandContext& context, const store::Settings& settings,
                    const std::vector<std::string>& sources);

// The day a word names (YYYY-MM-DD, today or yesterday) in the settings'
// zone; throws core::DateArgumentError for any other word.
core::Instant dayArgument(const CommandContext& context, const std::string& word);

// The day of the command's only word (today when it has none) in the
// settings' zone; throws UsageError for more words and
// core::DateArgumentError for a day that is not one.
core::Instant dayOf(const CommandContext& context, const Arguments& arguments);

int dayCommand(CommandContext& context, const Arguments& arguments);
int searchCommand(CommandContext& context, const Arguments& arguments);
int collectCommand(CommandContext& context, const Arguments& arguments);
int backfillCommand(CommandContext& context, const Arguments& arguments);
int standupCommand(CommandContext& context, const Arguments& arguments);

}  // namespace vetrolog::app::commands
