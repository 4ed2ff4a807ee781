#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>

#include "app/commands/command.h"
#include "collect/collection_run.h"
#include "collect/event.h"
#include "core/collect_log.h"

namespace vetrolog::app::commands {

int collectCommand(CommandContext& context, const Arguments& arguments) {
  if (arguments.words.size() > 2) throw UsageError("give one day, or a first and a last day.");
  // The dialog's checks and messages, on the days the words name.
  const auto day = [&context](const std::string& word) {
    return core::formatDay(dayArgument(context, word));
  };
  const std::string first = day(arguments.words.empty() ? "today" : arguments.words[0]);
  std::optional<std::string> lastDay;
  if (arguments.words.size() == 2) lastDay = day(arguments.words[1]);
  const std::optional<std::string_view> last(lastDay);
  const std::vector<std::string> problems = collect::validateCollectDays(
      first, last, context.settings.get("timezone"), context.settings.get("day_start"));
  if (!problems.empty()) throw core::DateArgumentError(fmt::format("{}", fmt::join(problems, " ")));

  collect::CollectRequest request = collect::collectRequestFor(first, last);
  request.sources = sourcesOf(arguments);
  const store::Settings settings = context.readSecrets();
  core::JobLease lease = context.jobs.acquire("collection");
  core::CollectLog log(
      [&context](const core::CollectLog::Entry& entry) { context.out << entry.text << std::endl; });
  const bool ok = collect::runCollection(
      collect::RunContext{.settings = settings, .db = context.db, .stop = context.stop}, request,
      log);
  // Nothing set up means nothing collected: say where to set a source up, and
  // fail like a backfill with no source does.
  if (!anySourceSetUp(context, settings, request.sources)) return 1;
  return ok ? 0 : 1;
}

}  // namespace vetrolog::app::commands
