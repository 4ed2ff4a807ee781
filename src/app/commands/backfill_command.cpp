#include <fmt/format.h>

#include "app/commands/command.h"
#include "collect/backfill.h"
#include "core/text.h"

namespace vetrolog::app::commands {
namespace {

std::optional<double> delayOf(const Arguments& arguments) {
  const std::vector<std::string> values = arguments.all("--delay");
  if (values.empty()) return std::nullopt;
  const std::optional<double> seconds = core::parseNumber(values.back());
  if (!seconds || *seconds < 0 || *seconds > 3600) {
    throw UsageError(
        fmt::format("--delay takes seconds from 0 to 3600, not \"{}\".", values.back()));
  }
  return seconds;
}

}  // namespace

int backfillCommand(CommandContext& context, const Arguments& arguments) {
  if (arguments.words.empty() || arguments.words.size() > 2) {
    throw UsageError("give the oldest day, and the newest one when it is not today.");
  }
  // Bad days are refused here, before any secret is read, with the status
  // and prefix of any other bad argument.
  const core::Instant oldest = dayArgument(context, arguments.words[0]);
  const core::Instant newest =
      dayArgument(context, arguments.words.size() == 2 ? arguments.words[1] : "today");
  if (const auto problem =
          collect::backfillPeriodProblem(oldest, newest, dayArgument(context, "today"))) {
    throw core::DateArgumentError(*problem);
  }
  collect::BackfillRequest request{
      .since = arguments.words[0],
      .until = arguments.words.size() == 2 ? std::optional(arguments.words[1]) : std::nullopt,
      .sources = sourcesOf(arguments),
      .delay = delayOf(arguments),
      // Ctrl+C: the day in progress ends, then the backfill stops.
      .signal = context.stop,
  };
  const store::Settings settings = context.readSecrets();
  core::JobLease lease = context.jobs.acquire("backfill");
  core::CollectLog log = printingLog(context.out);
  const bool ok = collect::runBackfill(
      collect::RunContext{.settings = settings, .db = context.db, .secrets = context.secrets},
      request, log);
  if (!anySourceSetUp(context, settings, request.sources)) return 1;
  return ok ? 0 : 1;
}

}  // namespace vetrolog::app::commands
