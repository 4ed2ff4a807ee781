#include "ui/ticket_view.h"

#include <fmt/format.h>

#include <algorithm>

#include "collect/event_search.h"
#include "core/text.h"
#include "ui/day_page_markup.h"
#include "ui/day_page_model.h"
#include "ui/day_route.h"
#include "ui/search_markup.h"

namespace vetrolog::ui {
namespace {

std::optional<std::string> summaryOf(store::Database& db, const std::string& key) {
  const store::Rows rows = db.select("SELECT summary FROM tickets WHERE key = ?", {key});
  return rows.empty() ? std::nullopt : rows.front().optionalText("summary");
}

SafeHtml rowMarkup(const TimelineRow& row) {
  return html(
      "<tr class=\"{} tone-{}\"><td class=\"hl\"></td><td class=\"time\">{}</td>"
      "<td class=\"tool\">{}</td>"
      "<td class=\"action\">{}</td><td class=\"desc\">{}{}</td></tr>",
      row.tool, row.tone.name(), row.time, row.tool, row.action, rowTitleMarkup(row),
      subLineMarkup(row.subLine));
}

// The day table's style places its columns by position and sizes them from
// the col elements (fixed layout): the rows keep the day page's column order,
// with an empty first cell where the day page has its highlight box and no
// ticket column, and the description takes what the narrow columns leave.
SafeHtml columnsMarkup(const std::vector<TimelineRow>& rows) {
  constexpr std::size_t kPaddingCh = 3;
  std::size_t tool = core::characterCount("Tool");
  std::size_t action = core::characterCount("Action");
  for (const TimelineRow& row : rows) {
    tool = std::max(tool, core::characterCount(row.tool));
    action = std::max(action, core::characterCount(row.action));
  }
  return html(
      "<colgroup><col style=\"width: 8px\"><col style=\"width: {}ch\"><col style=\"width: {}ch\">"
      "<col style=\"width: {}ch\"><col></colgroup>",
      core::characterCount("00:00") + kPaddingCh, tool + kPaddingCh, action + kPaddingCh);
}

SafeHtml dayMarkup(const TicketDay& day) {
  std::vector<SafeHtml> rows;
  for (const TimelineRow& row : day.rows) rows.push_back(rowMarkup(row));
  const std::string date = core::formatDay(day.day);
  return html(
      "<section class=\"ticket-day\"><h2><a href=\"{}\">{}</a></h2>"
      "<table class=\"day\">{}<thead><tr><th></th><th>Time</th><th>Tool</th><th>Action</th>"
      "<th>Description</th></tr></thead><tbody>{}</tbody></table></section>",
      dayRoute({{"date", date}}), day.day.format("cccc, d LLLL yyyy"), columnsMarkup(day.rows),
      rows);
}

}  // namespace

TicketViewModel buildTicketView(store::Database& db, const store::Settings& settings,
                                const std::string& key) {
  TicketViewModel model;
  model.key = key;
  model.summary = summaryOf(db, key);
  model.jiraUrl = jiraUrlOf(settings);

  std::vector<collect::StoredEvent> events = collect::ticketEvents(db, key);
  model.eventCount = events.size();
  const DayClock clock = dayClockOf(settings);
  TicketSummaryMap tickets;
  if (model.summary) tickets.emplace(key, *model.summary);
  // Newest first from the store; each day's rows read oldest first, as on the day page.
  std::vector<std::vector<collect::StoredEvent>> byDay;
  std::vector<core::Instant> days;
  for (collect::StoredEvent& event : events) {
    const core::Instant day = core::activityDayOf(event.occurredAt, clock.zone, clock.dayStart);
    if (days.empty() || core::formatDay(days.back()) != core::formatDay(day)) {
      days.push_back(day);
      byDay.emplace_back();
    }
    byDay.back().insert(byDay.back().begin(), std::move(event));
  }
  for (std::size_t i = 0; i < days.size(); ++i) {
    model.days.push_back({days[i], buildTimeline(std::move(byDay[i]), clock, tickets)});
  }
  return model;
}

SafeHtml ticketViewMarkup(const TicketViewModel& model) {
  std::vector<SafeHtml> days;
  for (const TicketDay& day : model.days) days.push_back(dayMarkup(day));
  if (days.empty()) {
    days.push_back(html("<p class=\"empty\">No event names {}.</p>", model.key));
  }
  const SafeHtml jira = model.jiraUrl
                            ? html("<a class=\"jira-link\" href=\"{}/browse/{}\">Open in Jira</a>",
                                   *model.jiraUrl, model.key)
                            : SafeHtml();
  const SafeHtml summary =
      model.summary ? html("<bdi class=\"summary-text\">{}</bdi>", *model.summary) : SafeHtml();
  return html(
      "<header class=\"page-header\">"
      "<a class=\"brand\" href=\"#/\" title=\"Back to the stand-up day\">"
      "<img src=\"/logo.png\" width=\"28\" height=\"28\" alt=\"\">Vetrolog</a>"
      "<h1 class=\"ticket-label\" data-ticket=\"{}\">{} {}</h1>"
      "<span class=\"total\">{}</span><div class=\"tools\">{}{}</div></header>{}"
      "<main class=\"ticket-view\">{}</main>",
      model.key, model.key, summary,
      fmt::format("{} {}", model.eventCount, model.eventCount == 1 ? "event" : "events"),
      searchFieldMarkup(), jira, searchResultsPlaceholder(), days);
}

}  // namespace vetrolog::ui
