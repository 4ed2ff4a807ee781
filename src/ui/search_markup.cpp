#include "ui/search_markup.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/day_window.h"
#include "ui/day_route.h"

namespace vetrolog::ui {
namespace {

SafeHtml markedMarkup(const collect::MarkedText& pieces) {
  std::vector<SafeHtml> parts;
  for (const collect::MarkedPiece& piece : pieces) {
    parts.push_back(piece.match ? html("<mark>{}</mark>", piece.text) : html("{}", piece.text));
  }
  return html("{}", parts);
}

SafeHtml hitMarkup(const collect::SearchHit& hit, std::size_t index, const DayClock& clock) {
  const core::Instant day = core::activityDayOf(hit.occurredAt, clock.zone, clock.dayStart);
  const SafeHtml title =
      hit.markedTitle.empty() ? html("{}", hit.title) : markedMarkup(hit.markedTitle);
  const SafeHtml detail = hit.markedDetail.empty()
                              ? SafeHtml()
                              : html("<bdi class=\"sub\">{}</bdi>", markedMarkup(hit.markedDetail));
  const SafeHtml ticket =
      hit.ref ? html("<a class=\"ticket-key\" href=\"{}\">{}</a>", ticketRoute(*hit.ref), *hit.ref)
              : SafeHtml();
  return html(
      "<li class=\"{}\"><a class=\"hit\" id=\"{}\" data-keys=\"ArrowDown ArrowUp\" "
      "data-event=\"{}\" href=\"{}\"><span class=\"when\">{} {}</span> "
      "<span class=\"tool\">{}</span> <bdi class=\"title\">{}</bdi>{}</a>{}</li>",
      hit.source, searchHitId(index), hit.id, dayRoute({{"date", core::formatDay(day)}}),
      core::formatDay(day), hit.occurredAt.toZone(clock.zone).format("HH:mm"), hit.source, title,
      detail, ticket);
}

}  // namespace

std::string searchHitId(std::size_t index) {
  return fmt::format("{}{}", kSearchHitPrefix, index);
}

std::string ticketRoute(const std::string& key) {
  // Keys are letters, digits and "-", which the form encoding keeps as they are.
  const bool plain = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '*';
  });
  if (plain) return "#/?ticket=" + key;
  return dayRoute({{"ticket", key}});
}

SafeHtml searchFieldMarkup() {
  return html(
      "<input type=\"search\" id=\"{}\" dir=\"auto\" placeholder=\"Search all days\" "
      "aria-label=\"Search all days\" title=\"Search all days (/ or Ctrl+F)\" "
      "aria-controls=\"{}\" data-keys=\"ArrowDown\" autocomplete=\"off\" spellcheck=\"false\">",
      kSearchField, kSearchResults);
}

SafeHtml searchResultsPlaceholder() {
  return html("<section id=\"{}\" class=\"search-results\" aria-live=\"polite\" hidden></section>",
              kSearchResults);
}

SafeHtml searchNeedsAWordMarkup() {
  return html(
      "<p class=\"search-count\">Type a word or a number: signs alone are not searched.</p>");
}

SafeHtml searchResultsMarkup(const std::string& text, const std::vector<collect::SearchHit>& hits,
                             const DayClock& clock) {
  // The searched text keeps its own direction within the sentence.
  if (hits.empty())
    return html("<p class=\"search-count\">No event holds \u201c<bdi>{}</bdi>\u201d.</p>", text);
  std::vector<SafeHtml> items;
  for (std::size_t index = 0; index < hits.size(); ++index) {
    items.push_back(hitMarkup(hits[index], index, clock));
  }
  const SafeHtml count =
      hits.size() >= collect::kSearchHitLimit
          ? html("The newest {} events that hold \u201c<bdi>{}</bdi>\u201d", hits.size(), text)
          : html("{} {} \u201c<bdi>{}</bdi>\u201d", hits.size(),
                 hits.size() == 1 ? "event holds" : "events hold", text);
  return html("<p class=\"search-count\">{}</p><ol class=\"hits\">{}</ol>", count, items);
}

}  // namespace vetrolog::ui
