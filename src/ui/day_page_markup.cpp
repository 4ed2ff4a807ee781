#include "ui/day_page_markup.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/json.h"
#include "core/text.h"
#include "ui/locked_secrets.h"
#include "ui/search_markup.h"

namespace vetrolog::ui {
namespace {

// A JSON string as the JSON library writes it. Plain text is written here;
// text with control characters or other than ASCII goes through the library,
// which also replaces a stray byte of a stored title instead of failing.
void appendJsonString(std::string& out, std::string_view value) {
  const bool plain = std::all_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x80;
  });
  if (!plain) {
    out +=
        core::Json(std::string(value)).dump(-1, ' ', false, core::Json::error_handler_t::replace);
    return;
  }
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '"' && value[i] != '\\') continue;
    out.append(value.substr(run, i - run));
    out.push_back('\\');
    run = i;
  }
  out.append(value.substr(run));
  out.push_back('"');
}

// The entry as a JSON object with its keys in the library's (sorted) order.
void appendManualEntryJson(std::string& out, const ManualEntryValues& entry) {
  out += "{\"date\":";
  appendJsonString(out, entry.date);
  out += ",\"end\":";
  appendJsonString(out, entry.end);
  out += ",\"id\":";
  char digits[24];
  out.append(digits, std::to_chars(std::begin(digits), std::end(digits), entry.id).ptr);
  out += ",\"kind\":";
  appendJsonString(out, entry.kind);
  out += ",\"start\":";
  appendJsonString(out, entry.start);
  out += ",\"text\":";
  appendJsonString(out, entry.text);
  out += ",\"title\":";
  appendJsonString(out, entry.title);
  out += '}';
}

// A link that may be missing: "#" marked aria-disabled when it is.
SafeHtml optionalLink(const std::optional<std::string>& route, std::string_view id,
                      std::string_view title, std::string_view label, std::string_view text) {
  const SafeHtml idAttr = id.empty() ? SafeHtml() : html(" id=\"{}\"", id);
  if (!route) {
    return html("<a{} href=\"#\" aria-disabled=\"true\" title=\"{}\" aria-label=\"{}\">{}</a>",
                idAttr, title, label, text);
  }
  return html("<a{} href=\"{}\" title=\"{}\" aria-label=\"{}\">{}</a>", idAttr, *route, title,
              label, text);
}

SafeHtml headerMarkup(const DayPageModel& model) {
  const std::string date = core::formatDay(model.date);
  const SafeHtml highlightSwitch = html(
      "<a id=\"highlight-switch\" role=\"switch\" aria-checked=\"{}\" href=\"{}\">"
      "Highlighted only</a>",
      model.onlyHighlighted ? "true" : "false", highlightSwitchLink(model));
  const std::optional<std::string> next =
      model.next ? std::optional<std::string>(dayLink(model, core::formatDay(*model.next)))
                 : std::nullopt;
  const std::optional<std::string> prev =
      hasPreviousDay(model) ? std::optional(dayLink(model, core::formatDay(model.prev)))
                            : std::nullopt;
  const SafeHtml dayPicker = html(
      "<span class=\"day-nav\">{}"
      "<input type=\"date\" id=\"day-picker\" value=\"{}\" min=\"{}\" max=\"{}\" "
      "aria-label=\"Day\">{}</span>",
      optionalLink(prev, "prev", "Previous day (\u2190)", "Previous day", "\u2039"), date,
      core::EARLIEST_DAY, core::formatDay(model.today),
      optionalLink(next, "next", "Next day (\u2192)", "Next day", "\u203a"));
  return html(
      "<header class=\"page-header\">"
      "<a class=\"brand\" href=\"#/\" title=\"Back to the stand-up day\">"
      "<img src=\"/logo.png\" width=\"28\" height=\"28\" alt=\"\">Vetrolog</a>"
      "<h1 class=\"day-label\" data-date=\"{}\">{}</h1>"
      "<span class=\"total\" id=\"day-total\">{}</span>"
      "<div class=\"tools\">{}{}"
      "<button type=\"button\" id=\"manual-open\" data-action=\"manual-open\" "
      "title=\"Add a call or a note that no tool recorded\">Add\u2026</button>"
      "<button type=\"button\" id=\"collect-open\" data-action=\"collect-open\" "
      "title=\"Fetch the latest activity from the sources\">Collect\u2026</button>"
      "{}"
      "<a href=\"#/settings\" title=\"Sources, accounts and history\">Settings</a>"
      "</div></header>{}",
      date, model.date.format("cccc, d LLLL yyyy"), totalText(model), searchFieldMarkup(),
      highlightSwitch, dayPicker, searchResultsPlaceholder());
}

SafeHtml setupNoticeMarkup() {
  return html(
      "<p class=\"notice\" id=\"setup-notice\">No source is set up yet: open the "
      "<a href=\"#/settings\">settings</a> to add your GitHub, GitLab, Jira and Teams "
      "accounts.</p>");
}

SafeHtml keyringNoticeMarkup() {
  return html(
      "<p class=\"notice\" id=\"keyring-notice\" role=\"alert\">{} "
      "<button type=\"button\" id=\"keyring-retry\" data-action=\"keyring-retry\" "
      "title=\"Unlock the keyring and read the tokens again\">Retry</button></p>",
      kKeyringLockedText);
}

SafeHtml figureMarkup(std::string_view name, int count, const std::vector<std::string>& titles,
                      std::string_view one, std::string_view many) {
  const SafeHtml tooltip =
      titles.empty() ? SafeHtml() : html(" title=\"{}\"", fmt::to_string(fmt::join(titles, "\n")));
  return html(
      "<span class=\"figure\" data-figure=\"{}\"{}><span class=\"count\">{}</span> "
      "<span class=\"label\">{}</span></span>",
      name, tooltip, count, count == 1 ? one : many);
}

SafeHtml monthMarkup(const DayPageModel& model) {
  const MonthStats& month = model.month;
  return html(
      "<section class=\"month\" aria-label=\"Merge requests of the month\">"
      "<nav class=\"month-nav\" aria-label=\"Month\">{}<h2>{}</h2>{}</nav>"
      "<div class=\"figures\">{}{}{}</div></section>",
      optionalLink(monthLink(model, model.prevMonth), "prev-month", "Previous month",
                   "Previous month", "\u2039"),
      month.label,
      optionalLink(model.nextMonth ? std::optional<std::string>(monthLink(model, *model.nextMonth))
                                   : std::nullopt,
                   "next-month", "Next month", "Next month", "\u203a"),
      figureMarkup("opened", month.counts.opened, month.titles.opened, "MR opened", "MRs opened"),
      figureMarkup("merged", month.counts.merged, month.titles.merged, "MR merged", "MRs merged"),
      figureMarkup("reviewed", month.counts.reviewed, month.titles.reviewed, "review", "reviews"));
}

void writeTicketCell(MarkupWriter& out, const TimelineRow& row,
                     const std::optional<std::string>& jiraUrl) {
  if (!row.ticket) {
    out.fixed("<td class=\"ticket\"></td>");
    return;
  }
  const std::string& key = *row.ticket;
  out.fixed("<td class=\"ticket\" title=\"").text(key);
  if (row.ticketSummary) out.fixed(" \u2014 ").text(*row.ticketSummary);
  // The key opens the ticket's history across all days; the summary, the
  // ticket in Jira when Jira is set up.
  out.fixed("\"><a class=\"ticket-key\" href=\"")
      .text(ticketRoute(key))
      .fixed("\" title=\"Every event of ")
      .text(key)
      .fixed("\">")
      .text(key)
      .fixed("</a>");
  if (!row.ticketSummary) {
    if (jiraUrl) {
      out.fixed(" <a class=\"jira-link\" href=\"")
          .text(*jiraUrl)
          .fixed("/browse/")
          .text(key)
          .fixed("\" aria-label=\"Open ")
          .text(key)
          .fixed(" in Jira\">\u2197</a>");
    }
  } else if (jiraUrl) {
    out.fixed("<a class=\"summary-text\" dir=\"auto\" href=\"")
        .text(*jiraUrl)
        .fixed("/browse/")
        .text(key)
        .fixed("\">")
        .text(*row.ticketSummary)
        .fixed("</a>");
  } else {
    out.fixed("<bdi class=\"summary-text\">").text(*row.ticketSummary).fixed("</bdi>");
  }
  out.fixed("</td>");
}

void writeRowTitle(MarkupWriter& out, const TimelineRow& row) {
  if (row.link) {
    out.fixed("<a dir=\"auto\" href=\"").text(*row.link).fixed("\">").text(row.title);
    out.fixed("</a>");
  } else {
    out.fixed("<bdi>").text(row.title).fixed("</bdi>");
  }
}

// As tooltipOf gives it.
void writeTooltip(MarkupWriter& out, const TimelineRow& row) {
  if (row.tooltip) {
    out.text(*row.tooltip);
    return;
  }
  out.text(row.title);
  if (!row.subLine.empty()) out.fixed(" \u2014 ").text(row.subLine.text());
}

// As writeIsolatedPieces writes them, with the class and separator as fixed text.
void writeSubLine(MarkupWriter& out, const SubLine& sub) {
  static_assert(SubLine::kSeparator == " \u00b7 ", "the separator needs no escaping");
  if (sub.empty()) return;
  out.fixed("<span class=\"sub\">");
  for (std::size_t i = 0; i < sub.size(); ++i) {
    if (i > 0) out.fixed(" \u00b7 ");
    out.fixed("<bdi>").text(sub.piece(i)).fixed("</bdi>");
  }
  out.fixed("</span>");
}

// Room for a ticket cell, so that its buffer is made once.
constexpr std::size_t kTicketCellBytes = 512;

// What the rows of one markup share: a buffer for the values a row writes as
// text of their own first, and the ticket cells, which are the same for every
// row of a ticket.
class RowScratch {
 public:
  explicit RowScratch(const std::optional<std::string>& jiraUrl) : jiraUrl_(jiraUrl) {}

  const std::string& manualEntry(const ManualEntryValues& entry) {
    text_.clear();
    appendManualEntryJson(text_, entry);
    return text_;
  }

  void writeTicket(MarkupWriter& out, const TimelineRow& row) {
    if (!row.ticket) {
      writeTicketCell(out, row, jiraUrl_);
      return;
    }
    // The summary is the ticket's, so the key alone tells the cell. The rows
    // outlive the scratch and hold the key.
    // Rows of one ticket often follow each other.
    if (last_ == nullptr || last_->first != *row.ticket) {
      auto [cell, added] = ticketCells_.try_emplace(*row.ticket);
      if (added) {
        MarkupWriter cellOut(kTicketCellBytes);
        writeTicketCell(cellOut, row, jiraUrl_);
        cell->second = std::move(cellOut).finish();
      }
      last_ = &*cell;
    }
    out.markup(last_->second);
  }

 private:
  const std::optional<std::string>& jiraUrl_;
  std::string text_;
  std::unordered_map<std::string_view, SafeHtml> ticketCells_;
  const std::pair<const std::string_view, SafeHtml>* last_ = nullptr;
};

void writeRow(MarkupWriter& out, const TimelineRow& row, RowScratch& scratch) {
  out.fixed("<tr class=\"").text(row.tool).fixed(" tone-");
  if (row.tone.isTeams()) {
    out.fixed("teams");
  } else {
    out.number(row.tone.number());
  }
  if (row.joined) out.fixed(" join");
  out.fixed("\"><td class=\"hl\"><input type=\"checkbox\" class=\"hl\" id=\"")
      .fixed("hl-")
      .number(row.ids.empty() ? 0 : row.ids.front())
      .fixed("\" data-ids=\"");
  for (std::size_t i = 0; i < row.ids.size(); ++i) {
    if (i > 0) out.fixed(",");
    out.number(row.ids[i]);
  }
  out.fixed("\"");
  if (row.checked) out.fixed(" checked");
  // The row's state comes from the database with every render. Kept out of
  // the state that the page saves for the history at each route change,
  // which takes milliseconds on a day of thousands of rows.
  out.fixed(" autocomplete=\"off\" aria-label=\"Highlight this row\"></td><td class=\"time\">")
      .text(row.time)
      .fixed("</td><td class=\"tool\">")
      .text(row.tool)
      .fixed("</td><td class=\"action\">")
      .text(row.action);
  if (row.manualEntry) {
    out.fixed(
           "<button type=\"button\" class=\"edit-manual\" data-action=\"edit-manual\" "
           "data-entry=\"")
        .text(scratch.manualEntry(*row.manualEntry))
        .fixed("\" title=\"Edit\" aria-label=\"Edit this entry\">\u270e</button>");
  }
  out.fixed("</td><td class=\"desc\" title=\"");
  writeTooltip(out, row);
  out.fixed("\">");
  writeRowTitle(out, row);
  writeSubLine(out, row.subLine);
  out.fixed("</td>");
  scratch.writeTicket(out, row);
  out.fixed("</tr>");
}

// Room for a row of the day, markup and values, so that the buffer of a long
// day seldom grows.
constexpr std::size_t kRowBytes = 768;

// The rows [from, to) of the day in one buffer.
SafeHtml rowsMarkup(const DayPageModel& model, std::size_t from, std::size_t to) {
  MarkupWriter out((to - from) * kRowBytes);
  RowScratch scratch(model.jiraUrl);
  for (std::size_t i = from; i < to; ++i) writeRow(out, model.rows[i], scratch);
  return std::move(out).finish();
}

// Widths of the fixed columns, in ch, from their longest value: the table is
// laid out from these alone (table-layout: fixed) instead of from every cell
// of every row. Two ch more for the cell padding, one for bold or wide
// letters; the description takes what is left, the ticket at most kTicketCh.
constexpr std::size_t kPaddingCh = 3;
constexpr std::size_t kTicketCh = 44;

// A key is bold capitals, up to half as wide again as a ch (an M is), and
// without a summary it is followed by the link to Jira, " ↗".
std::size_t ticketKeyCh(const std::string& key, bool summary) {
  return (core::characterCount(key) * 3 + 1) / 2 + (summary ? 0 : 2);
}

bool sameText(const std::shared_ptr<const std::string>& a,
              const std::shared_ptr<const std::string>& b) {
  return a == b || (a && b && *a == *b);
}

SafeHtml columnsMarkup(const std::vector<TimelineRow>& rows) {
  std::size_t tool = core::characterCount("Tool");
  std::size_t action = core::characterCount("Action");
  std::size_t ticket = core::characterCount("Ticket");
  // Rows of one ticket often follow each other, and their cells are the same.
  const TimelineRow* previous = nullptr;
  for (const TimelineRow& row : rows) {
    tool = std::max(tool, core::characterCount(row.tool));
    // The edit button of a hand-made entry takes about three ch.
    action = std::max(action, core::characterCount(row.action) + (row.manualEntry ? 3 : 0));
    if (row.ticket && !(previous && previous->ticket == row.ticket &&
                        sameText(previous->ticketSummary, row.ticketSummary))) {
      const std::size_t summary =
          row.ticketSummary ? core::characterCount(*row.ticketSummary) + 1 : 0;
      ticket = std::max(ticket, ticketKeyCh(*row.ticket, row.ticketSummary != nullptr) + summary);
    }
    previous = &row;
  }
  return html(
      "<colgroup><col class=\"hl\" style=\"width: 30px\"><col style=\"width: {}ch\">"
      "<col style=\"width: {}ch\"><col style=\"width: {}ch\"><col>"
      "<col style=\"width: {}ch\"></colgroup>",
      core::characterCount("00:00") + kPaddingCh, tool + kPaddingCh, action + kPaddingCh,
      std::min(ticket + kPaddingCh, kTicketCh));
}

// Rows beyond the first screenful wait in a template (parsed, but neither
// styled nor laid out) that the page fills and moves into the table after
// the first paint.
constexpr std::size_t kFirstRows = 60;
// From this many later rows on, writing them on two threads saves more than
// handing half of them over costs.
constexpr std::size_t kRowsWorthAHelper = 200;

SafeHtml tableMarkup(const DayPageModel& model, bool anySourceConfigured,
                     std::optional<std::size_t> firstFrameRows) {
  const std::size_t first = std::min(model.rows.size(), kFirstRows);
  const std::size_t now = std::min(first, firstFrameRows.value_or(first));
  const SafeHtml rows =
      model.rows.empty() ? html("<tr><td class=\"empty\" colspan=\"6\">{}</td></tr>",
                                emptyDayText(model, anySourceConfigured))
      : now == first     ? rowsMarkup(model, 0, first)
                         : html("{}<template class=\"later-lines\">{}</template>",
                                rowsMarkup(model, 0, now), rowsMarkup(model, now, first));
  const SafeHtml later = model.rows.size() > kFirstRows
                             ? html("<template id=\"later-rows\" class=\"later-rows\"></template>")
                             : SafeHtml();
  // In a block of its own, which the page can hide at once when it leaves a
  // long day, and empty later.
  return html(
      "<div class=\"day-rows\" id=\"day-rows\"><table class=\"day\" id=\"day-table\">{}<thead><tr>"
      "<th class=\"hl\" aria-label=\"Highlight\"></th><th>Time</th><th>Tool</th><th>Action</th>"
      "<th>Description</th><th>Ticket</th></tr></thead><tbody>{}{}</tbody></table></div>",
      columnsMarkup(model.rows), rows, later);
}

SafeHtml footerMarkup(const DayPageModel& model, const std::string& jobStatus) {
  std::vector<SafeHtml> entries;
  for (const SyncStateEntry& state : model.syncStates) {
    if (state.lastError) {
      entries.push_back(
          html("<span class=\"sync failed\" data-source=\"{}\" title=\"{}\">{}</span>",
               state.source, *state.lastError, syncStateText(state, model.tz)));
    } else {
      entries.push_back(html("<span class=\"sync\" data-source=\"{}\">{}</span>", state.source,
                             syncStateText(state, model.tz)));
    }
  }
  if (entries.empty()) entries.push_back(html("<span class=\"sync\">Never synced.</span>"));
  if (model.unknownZone) {
    entries.push_back(html(
        "<span class=\"zone-unknown\" id=\"zone-notice\">The stored time zone \u201c{}\u201d is "
        "unknown: times are shown in {}.</span>",
        *model.unknownZone, model.tz.name()));
  }
  return html(
      "<footer class=\"footer\">{}<span id=\"job-status\" class=\"job-status\">{}</span></footer>",
      entries, jobStatus);
}

}  // namespace

std::string totalText(const DayPageModel& model) {
  const std::size_t n = model.events.size();
  if (model.onlyHighlighted) return fmt::format("{} highlighted", n);
  std::string total = fmt::format("{} {}", n, n == 1 ? "event" : "events");
  if (model.highlightedCount > 0)
    total += fmt::format(" \u00b7 {} highlighted", model.highlightedCount);
  return total;
}

std::string emptyDayText(const DayPageModel& model, bool anySourceConfigured) {
  if (model.onlyHighlighted) return "No highlighted rows for this day.";
  if (anySourceConfigured) {
    return "No activity recorded for this day. Use Collect\u2026 to fetch the latest events.";
  }
  return "No activity recorded for this day. Set up your sources in the settings, then use "
         "Collect\u2026 to fetch them.";
}

std::string syncStateText(const SyncStateEntry& state, const core::Zone& zone) {
  return fmt::format("{}: synced {}{}", state.source,
                     state.lastRunAt.toZone(zone).format("d LLL HH:mm"),
                     state.lastError ? " (failed)" : "");
}

std::string highlightBoxId(const TimelineRow& row) {
  return fmt::format("hl-{}", row.ids.empty() ? 0 : row.ids.front());
}

std::string manualEntryJson(const ManualEntryValues& entry) {
  std::string json;
  appendManualEntryJson(json, entry);
  return json;
}

SafeHtml rowTitleMarkup(const TimelineRow& row) {
  MarkupWriter out;
  writeRowTitle(out, row);
  return std::move(out).finish();
}

SafeHtml subLineMarkup(const SubLine& sub) {
  MarkupWriter out;
  writeSubLine(out, sub);
  return std::move(out).finish();
}

SafeHtml timelineRowMarkup(const TimelineRow& row, const std::optional<std::string>& jiraUrl) {
  MarkupWriter out(kRowBytes);
  RowScratch scratch(jiraUrl);
  writeRow(out, row, scratch);
  return std::move(out).finish();
}

std::string jobStatusText(const std::optional<std::string>& job,
                          const std::function<std::string()>& describeAutoCollect) {
  if (job && !job->empty()) {
    std::string name = *job;
    if (name[0] >= 'a' && name[0] <= 'z') name[0] = static_cast<char>(name[0] - 'a' + 'A');
    return name + " running\u2026";
  }
  return describeAutoCollect ? describeAutoCollect() : std::string();
}

std::optional<SafeHtml> laterRowsMarkup(const DayPageModel& model) {
  core::HelperThread oneThread(false);
  return laterRowsMarkup(model, oneThread);
}

std::optional<SafeHtml> laterRowsMarkup(const DayPageModel& model, core::HelperThread& helper) {
  const std::size_t end = model.rows.size();
  if (end <= kFirstRows) return std::nullopt;
  if (end - kFirstRows < kRowsWorthAHelper) return rowsMarkup(model, kFirstRows, end);
  // The second half on the helper, the first here; then one after the other.
  const std::size_t middle = kFirstRows + (end - kFirstRows) / 2;
  SafeHtml second;
  core::HelperThread::Handoff writing =
      helper.start([&] { second = rowsMarkup(model, middle, end); });
  MarkupWriter out((end - kFirstRows) * kRowBytes);
  RowScratch scratch(model.jiraUrl);
  for (std::size_t i = kFirstRows; i < middle; ++i) writeRow(out, model.rows[i], scratch);
  writing.wait();
  out.markup(second);
  return std::move(out).finish();
}

SafeHtml dayPageMarkup(const DayPageModel& model, const DayPageExtras& extras) {
  // Behind a locked keyring the sources may well be set up: say what is wrong.
  const bool mayBeConfigured = extras.anySourceConfigured || extras.keyringLocked;
  const SafeHtml notice = extras.keyringLocked ? keyringNoticeMarkup()
                          : mayBeConfigured    ? SafeHtml()
                                               : setupNoticeMarkup();
  const SafeHtml tooEarly = model.askedTooEarly
                                ? html("<p class=\"notice\" id=\"date-notice\">{} Showing {}.</p>",
                                       core::tooEarlyMessage("day"), core::formatDay(model.date))
                                : SafeHtml();
  return html("{}{}{}{}{}{}{}", headerMarkup(model), tooEarly, notice, monthMarkup(model),
              extras.standup, tableMarkup(model, mayBeConfigured, extras.firstFrameRows),
              footerMarkup(model, extras.jobStatus));
}

}  // namespace vetrolog::ui
