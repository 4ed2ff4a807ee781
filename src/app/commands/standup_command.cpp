#include <fmt/format.h>

#include "app/commands/command.h"
#include "ui/day_page_model.h"

namespace vetrolog::app::commands {

int standupCommand(CommandContext& context, const Arguments& arguments) {
  // No day: the day route without a date, which is the stand-up day.
  std::optional<std::string> day;
  if (!arguments.words.empty()) day = core::formatDay(dayOf(context, arguments));
  const ui::DayPageModel model =
      ui::buildDayPageModel(context.db, context.settings,
                            ui::DayRoute{.date = day, .month = std::nullopt, .highlighted = false});
  if (model.summaryText.empty()) {
    context.err << fmt::format("vetrolog standup: nothing to tell for {}.\n",
                               core::formatDay(model.date));
    return 0;
  }
  context.out << model.summaryText;
  if (!model.summaryText.ends_with('\n')) context.out << '\n';
  return 0;
}

}  // namespace vetrolog::app::commands
