#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collect/event.h"
#include "core/time.h"
#include "store/database.h"

namespace vetrolog::collect {

// A piece of a shown text; `match` when it is one of the words searched for.
struct MarkedPiece {
  std::string text;
  bool match = false;
  friend bool operator==(const MarkedPiece&, const MarkedPiece&) = default;
};
using MarkedText = std::vector<MarkedPiece>;

// One event found by a search, with its title and detail cut into pieces
// so that a page or a terminal can show the found words its own way.
struct SearchHit {
  std::int64_t id = 0;
  std::string source;
  std::string type;
  core::Instant occurredAt;
  std::string title;
  std::optional<std::string> project;
  std::optional<std::string> ref;
  std::optional<std::string> url;
  std::optional<std::string> detail;
  MarkedText markedTitle;
  MarkedText markedDetail;
};

// Most hits one search gives.
inline constexpr std::size_t kSearchHitLimit = 200;

// The full-text query for what the user typed: every word must occur, each
// as the start of a word, and nothing the user types is read as query
// syntax. None when the text holds no letter or digit.
std::optional<std::string> searchQuery(std::string_view text);

// Events whose title, detail, project, ticket key or ticket summary hold
// every word of `text`, newest first; empty when there is nothing to search.
std::vector<SearchHit> searchEvents(store::Database& db, std::string_view text,
                                    std::size_t limit = kSearchHitLimit);

// Every event of one ticket across all days and sources, newest first.
std::vector<StoredEvent> ticketEvents(store::Database& db, std::string_view key);

}  // namespace vetrolog::collect
