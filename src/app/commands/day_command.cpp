#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "app/commands/command.h"
#include "core/json.h"
#include "core/text.h"
#include "ui/day_page_model.h"

namespace vetrolog::app::commands {
namespace {

std::string ticketText(const ui::TimelineRow& row) {
  if (!row.ticket) return {};
  return row.ticketSummary ? fmt::format("{} {}", *row.ticket, *row.ticketSummary) : *row.ticket;
}

// Pads to a width counted in characters, so that accented titles line up.
std::string padded(const std::string& text, std::size_t width) {
  const std::size_t length = core::characterCount(text);
  return length >= width ? text : text + std::string(width - length, ' ');
}

void printText(std::ostream& out, const std::vector<ui::TimelineRow>& rows) {
  std::array<std::size_t, 3> widths{};
  for (const ui::TimelineRow& row : rows) {
    widths[0] = std::max(widths[0], core::characterCount(row.tool));
    widths[1] = std::max(widths[1], core::characterCount(row.action));
    widths[2] = std::max(widths[2], core::characterCount(ticketText(row)));
  }
  for (const ui::TimelineRow& row : rows) {
    std::string line = fmt::format("{}  {}  {}  ", row.time, padded(row.tool, widths[0]),
                                   padded(row.action, widths[1]));
    if (widths[2] > 0) line += padded(ticketText(row), widths[2]) + "  ";
    line += core::foldWhiteSpace(row.title);
    if (!row.subLine.empty()) line += " · " + core::foldWhiteSpace(row.subLine.text());
    out << line << '\n';
  }
}

core::Json rowJson(const ui::TimelineRow& row) {
  const auto orNull = [](const std::optional<std::string>& value) {
    return value ? core::Json(*value) : core::Json();
  };
  return core::Json{
      {"time", row.time},
      {"source", row.tool},
      {"action", row.action},
      {"title", row.title},
      {"detail", row.subLine.text()},
      {"link", orNull(row.link)},
      {"ticket", orNull(row.ticket)},
      {"ticketSummary", row.ticketSummary ? core::Json(*row.ticketSummary) : core::Json()},
      {"highlighted", row.checked},
      {"ids", row.ids.list()},
  };
}

}  // namespace

int dayCommand(CommandContext& context, const Arguments& arguments) {
  const std::string day = core::formatDay(dayOf(context, arguments));
  const ui::DayPageModel model =
      ui::buildDayPageModel(context.db, context.settings,
                            ui::DayRoute{.date = day, .month = std::nullopt, .highlighted = false});
  if (arguments.has("--json")) {
    core::Json rows = core::Json::array();
    for (const ui::TimelineRow& row : model.rows) rows.push_back(rowJson(row));
    context.out << core::Json{{"day", day}, {"rows", std::move(rows)}}.dump(2) << '\n';
    return 0;
  }
  if (model.rows.empty()) {
    context.out << fmt::format("Nothing was recorded on {}.\n", day);
    return 0;
  }
  printText(context.out, model.rows);
  return 0;
}

}  // namespace vetrolog::app::commands
