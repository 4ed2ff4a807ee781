#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/commands/command.h"
#include "collect/event_search.h"
#include "core/text.h"
#include "ui/day_page_model.h"

namespace vetrolog::app::commands {

int searchCommand(CommandContext& context, const Arguments& arguments) {
  const std::string text = fmt::format("{}", fmt::join(arguments.words, " "));
  if (!collect::searchQuery(text)) throw UsageError("give the words to search for.");
  const std::vector<collect::SearchHit> hits = collect::searchEvents(context.db, text);
  if (hits.empty()) {
    context.out << fmt::format("No event holds \"{}\".\n", text);
    return 0;
  }
  const ui::DayClock clock = ui::dayClockOf(context.settings);
  for (const collect::SearchHit& hit : hits) {
    const core::Instant local = hit.occurredAt.toZone(clock.zone);
    std::string line = fmt::format(
        "{}  {}  {:<6}  ",
        core::formatDay(core::activityDayOf(hit.occurredAt, clock.zone, clock.dayStart)),
        local.format("HH:mm"), hit.source);
    if (hit.ref) line += *hit.ref + "  ";
    line += core::foldWhiteSpace(hit.title);
    context.out << line << '\n';
  }
  return 0;
}

}  // namespace vetrolog::app::commands
