#include "ui/standup_markup.h"

#include <algorithm>
#include <cstddef>
#include <limits>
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

// A long day's block runs to hundreds of lines, several screens of them.
// The page's first frame gets the lines of a screenful; the others wait in
// template.later-lines elements, parsed but neither styled nor laid out,
// which the page unpacks where they stand once that frame is painted.

// The lines the first frame has room for, counted as they are placed.
class FirstFrameLines {
 public:
  static FirstFrameLines unlimited() { return FirstFrameLines(kUnlimited); }
  explicit FirstFrameLines(std::size_t left) : left_(left) {}

  bool left() const { return left_ > 0; }
  std::size_t count() const { return left_; }
  void take() {
    if (left_ != kUnlimited && left_ > 0) --left_;
  }

 private:
  static constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();
  std::size_t left_;
};

// The items one after another; those that come after the first frame's
// lines ran out wait in a template, joined as the rest. `item(i, lines)`
// gives the markup of item i and takes the lines it places.
template <typename Item>
SafeHtml splitItems(std::size_t count, FirstFrameLines& lines, std::string_view separator,
                    const Item& item) {
  std::vector<SafeHtml> now;
  std::vector<SafeHtml> later;
  FirstFrameLines all = FirstFrameLines::unlimited();
  for (std::size_t i = 0; i < count; ++i) {
    if (lines.left()) {
      now.push_back(item(i, lines));
    } else {
      later.push_back(item(i, all));
    }
  }
  if (later.empty()) return joinHtml(now, separator);
  // The separator between the last item shown and the first one waiting
  // goes with the waiting ones.
  return html("{}<template class=\"later-lines\">{}{}</template>", joinHtml(now, separator),
              now.empty() ? std::string_view() : separator, joinHtml(later, separator));
}

SafeHtml linesMarkup(const std::vector<SummaryLine>& lines,
                     const std::optional<std::string>& jiraUrl, FirstFrameLines& budget) {
  return splitItems(lines.size(), budget, "", [&](std::size_t i, FirstFrameLines& left) {
    left.take();
    return html("<li>{}</li>", lineMarkup(lines[i], jiraUrl));
  });
}

SafeHtml sectionMarkup(const DigestSection& section, const std::optional<std::string>& jiraUrl,
                       FirstFrameLines& lines) {
  lines.take();
  if (section.lines.size() == 1) {
    const SafeHtml topic = section.topic
                               ? html("<strong dir=\"auto\">{}</strong> \u00b7 ", *section.topic)
                               : SafeHtml();
    return html("<li>{}{}</li>", topic, lineMarkup(section.lines.front(), jiraUrl));
  }
  return html("<li><strong dir=\"auto\">{}</strong><ul>{}</ul></li>",
              section.topic.value_or("Other"), linesMarkup(section.lines, jiraUrl, lines));
}

SafeHtml meetingsMarkup(const std::vector<SummaryLine>& meetings, FirstFrameLines& lines) {
  lines.take();
  return html("<li><strong>Meetings</strong>: <span class=\"meetings\">{}</span></li>",
              splitItems(meetings.size(), lines, ", ", [&](std::size_t i, FirstFrameLines& left) {
                left.take();
                return quotedMarkup(meetings[i]);
              }));
}

SafeHtml digestMarkup(const DayPageModel& model, FirstFrameLines& lines) {
  const DayDigest& digest = model.summary;
  lines.take();
  const std::size_t parts = digest.sections.size() + (digest.meetings.empty() ? 0 : 1);
  return html("<h3>{}</h3><ul class=\"digest\">{}</ul>", model.dayLabel,
              splitItems(parts, lines, "", [&](std::size_t i, FirstFrameLines& left) {
                return i < digest.sections.size()
                           ? sectionMarkup(digest.sections[i], model.jiraUrl, left)
                           : meetingsMarkup(digest.meetings, left);
              }));
}

SafeHtml todoMarkup(const DayPageModel& model, FirstFrameLines& lines) {
  lines.take();
  return html("<h3>To do</h3><ul class=\"todo\">{}</ul>",
              linesMarkup(model.plan->todo, model.jiraUrl, lines));
}

SafeHtml blockersMarkup(const DayPageModel& model, FirstFrameLines& lines) {
  lines.take();
  const std::vector<SummaryLine>& blockers = model.plan->blockers;
  if (blockers.empty()) return html("<h3>Blockers</h3><p class=\"muted\">None</p>");
  return html("<h3>Blockers</h3><ul class=\"blockers\">{}</ul>",
              linesMarkup(blockers, model.jiraUrl, lines));
}

// The day label and digest, then the plan's To do and Blockers.
SafeHtml bodyMarkup(const DayPageModel& model, FirstFrameLines& lines) {
  using Part = SafeHtml (*)(const DayPageModel&, FirstFrameLines&);
  std::vector<Part> parts;
  if (!model.summary.sections.empty() || !model.summary.meetings.empty()) {
    parts.push_back(digestMarkup);
  }
  if (model.plan) {
    if (!model.plan->todo.empty()) parts.push_back(todoMarkup);
    parts.push_back(blockersMarkup);
  }
  return splitItems(parts.size(), lines, "",
                    [&](std::size_t i, FirstFrameLines& left) { return parts[i](model, left); });
}

}  // namespace

bool hasStandup(const DayPageModel& model) {
  return !model.summary.sections.empty() || !model.summary.meetings.empty() || model.plan;
}

const char* collapseLabel(bool collapsed) {
  return collapsed ? "Expand" : "Collapse";
}

std::size_t firstFrameLinesFor(std::optional<int> height) {
  if (!height || *height <= 0) return kFirstFrameLines;
  const auto fill = static_cast<std::size_t>((*height + kSmallestLinePx - 1) / kSmallestLinePx);
  return std::max(kFirstFrameLines, fill);
}

StandupMarkup standupMarkup(const DayPageModel& model, bool collapsed,
                            std::size_t firstFrameLines) {
  if (!hasStandup(model)) return {.markup = SafeHtml(), .firstFrameLinesLeft = firstFrameLines};
  FirstFrameLines lines(firstFrameLines);
  const SafeHtml body = bodyMarkup(model, lines);
  const SafeHtml asOf =
      model.plan ? html("<span class=\"muted\" id=\"summary-as-of\">open work as of {}</span>",
                        model.plan->fetchedAt.toZone(model.tz).format("d LLL HH:mm"))
                 : SafeHtml();
  const SafeHtml block = html(
      "<section class=\"summary{}\" id=\"standup\" aria-label=\"Stand-up\">"
      "<div class=\"summary-head\"><h2>Stand-up</h2>{}"
      "<button type=\"button\" id=\"toggle-summary\" data-action=\"toggle-summary\" "
      "aria-controls=\"summary-body\" aria-expanded=\"{}\">{}</button>"
      "<button type=\"button\" id=\"copy-summary\" data-action=\"copy-summary\">Copy</button>"
      "</div><div class=\"summary-body\" id=\"summary-body\">{}</div></section>",
      collapsed ? " collapsed" : "", asOf, collapsed ? "false" : "true", collapseLabel(collapsed),
      body);
  // Collapsed, only its head shows.
  return {.markup = block, .firstFrameLinesLeft = collapsed ? firstFrameLines : lines.count()};
}

}  // namespace vetrolog::ui
