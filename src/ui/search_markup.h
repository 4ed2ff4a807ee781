#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "collect/event_search.h"
#include "ui/html.h"
#include "ui/timeline.h"

namespace vetrolog::ui {

// The element that shows the hits, and the search field of the page headers.
inline constexpr const char* kSearchResults = "search-results";
inline constexpr const char* kSearchField = "search";
// The ids of the hits are this prefix and their position, from 0.
inline constexpr std::string_view kSearchHitPrefix = "hit-";
std::string searchHitId(std::size_t index);

// The route of a ticket's view: "#/?ticket={key}".
std::string ticketRoute(const std::string& key);

SafeHtml searchFieldMarkup();
// Where the hits go; hidden until the user searches.
SafeHtml searchResultsPlaceholder();

// What the results say to a text of signs alone, which the search skips.
SafeHtml searchNeedsAWordMarkup();

// The hits of a search across all days, newest first: each opens its day; a
// ticket key opens the ticket's view. The found words are marked.
SafeHtml searchResultsMarkup(const std::string& text, const std::vector<collect::SearchHit>& hits,
                             const DayClock& clock);

}  // namespace vetrolog::ui
