#include "ui/standup_markup.h"

#include <string_view>
#include <vector>

namespace vetrolog::ui {
namespace {

SafeHtml keyMarkup(const std::string& key, const std::optional<std::string>& jiraUrl) {
  if (!jiraUrl) return html("{}", key);
  return html("<a href=\"{}/browse/{}\">{}</a>", *jiraUrl, key, key);
}

// The line's text with each quoted part in a <bdi> of its own, so that a
// title written right to left does not draw the words, counts and keys
// around it into its direction.
SafeHtml quotedMarkup(const SummaryLine& line) {
  const std::string_view text = line.text;
  std::vector<SafeHtml> parts;
  std::size_t at = 0;
  for (const TextRange& quoted : line.quoted) {
    if (quoted.start < at || quoted.start + quoted.size > text.size()) continue;
    parts.push_back(html("{}<bdi>{}</bdi>", text.substr(at, quoted.start - at),
                         text.substr(quoted.start, quoted.size)));
    at = quoted.start + quoted.size;
  }
  parts.push_back(html("{}", text.substr(at)));
  return html("{}", parts);
}

SafeHtml lineMarkup(const SummaryLine& line, const std::optional<std::string>& jiraUrl) {
  const SafeHtml key =
      line.key && !line.key->empty() ? html("{} ", keyMarkup(*line.key, jiraUrl)) : SafeHtml();
  SafeHtml keys;
  if (!line.keys.empty()) {
    std::vector<SafeHtml> links;
    for (const std::string& each : line.keys) links.push_back(keyMarkup(each, jiraUrl));
    keys = html(" <span class=\"keys\">({})</span>", joinHtml(links, ", "));
  }
  return html("{}{}{}", key, quotedMarkup(line), keys);
}

SafeHtml linesMarkup(const std::vector<SummaryLine>& lines,
                     const std::optional<std::string>& jiraUrl) {
  std::vector<SafeHtml> items;
  for (const SummaryLine& line : lines)
    items.push_back(html("<li>{}</li>", lineMarkup(line, jiraUrl)));
  return html("{}", items);
}

SafeHtml digestMarkup(const DayPageModel& model) {
  const DayDigest& digest = model.summary;
  if (digest.sections.empty() && digest.meetings.empty()) return {};
  std::vector<SafeHtml> items;
  for (const DigestSection& section : digest.sections) {
    if (section.lines.size() == 1) {
      const SafeHtml topic = section.topic
                                 ? html("<strong dir=\"auto\">{}</strong> \u00b7 ", *section.topic)
                                 : SafeHtml();
      items.push_back(
          html("<li>{}{}</li>", topic, lineMarkup(section.lines.front(), model.jiraUrl)));
    } else {
      items.push_back(html("<li><strong dir=\"auto\">{}</strong><ul>{}</ul></li>",
                           section.topic.value_or("Other"),
                           linesMarkup(section.lines, model.jiraUrl)));
    }
  }
  if (!digest.meetings.empty()) {
    std::vector<SafeHtml> meetings;
    for (const SummaryLine& meeting : digest.meetings) meetings.push_back(quotedMarkup(meeting));
    items.push_back(html("<li><strong>Meetings</strong>: <span class=\"meetings\">{}</span></li>",
                         joinHtml(meetings, ", ")));
  }
  return html("<h3>{}</h3><ul class=\"digest\">{}</ul>", model.dayLabel, items);
}

SafeHtml planMarkup(const DayPageModel& model) {
  if (!model.plan) return {};
  const StandupPlan& plan = *model.plan;
  const SafeHtml todo = plan.todo.empty() ? SafeHtml()
                                          : html("<h3>To do</h3><ul class=\"todo\">{}</ul>",
                                                 linesMarkup(plan.todo, model.jiraUrl));
  const SafeHtml blockers = plan.blockers.empty() ? html("<p class=\"muted\">None</p>")
                                                  : html("<ul class=\"blockers\">{}</ul>",
                                                         linesMarkup(plan.blockers, model.jiraUrl));
  return html("{}<h3>Blockers</h3>{}", todo, blockers);
}

}  // namespace

bool hasStandup(const DayPageModel& model) {
  return !model.summary.sections.empty() || !model.summary.meetings.empty() || model.plan;
}

const char* collapseLabel(bool collapsed) {
  return collapsed ? "Expand" : "Collapse";
}

SafeHtml standupMarkup(const DayPageModel& model, bool collapsed) {
  if (!hasStandup(model)) return {};
  const SafeHtml asOf =
      model.plan ? html("<span class=\"muted\" id=\"summary-as-of\">open work as of {}</span>",
                        model.plan->fetchedAt.toZone(model.tz).format("d LLL HH:mm"))
                 : SafeHtml();
  return html(
      "<section class=\"summary{}\" id=\"standup\" aria-label=\"Stand-up\">"
      "<div class=\"summary-head\"><h2>Stand-up</h2>{}"
      "<button type=\"button\" id=\"toggle-summary\" data-action=\"toggle-summary\" "
      "aria-controls=\"summary-body\" aria-expanded=\"{}\">{}</button>"
      "<button type=\"button\" id=\"copy-summary\" data-action=\"copy-summary\">Copy</button>"
      "</div><div class=\"summary-body\" id=\"summary-body\">{}{}</div></section>",
      collapsed ? " collapsed" : "", asOf, collapsed ? "false" : "true", collapseLabel(collapsed),
      digestMarkup(model), planMarkup(model));
}

}  // namespace vetrolog::ui
