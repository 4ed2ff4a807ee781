#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "collect/event.h"
#include "store/database.h"

namespace vetrolog::ui {

// A part of a line's text, in bytes.
struct TextRange {
  std::size_t start = 0;
  std::size_t size = 0;

  friend bool operator==(const TextRange&, const TextRange&) = default;
};

// One line of the digest or of the stand-up plan.
struct SummaryLine {
  std::optional<std::string> key;  // the ticket the line is about
  std::string text;
  // The tickets a condensed line ("Created 3 tickets ...") stands for.
  std::vector<std::string> keys;
  // The parts of `text` quoted from titles and details, in order: the page
  // gives each its own writing direction.
  std::vector<TextRange> quoted{};

  // Appends words of the system's own, or a quoted part.
  SummaryLine& plain(std::string_view part);
  SummaryLine& quote(std::string_view part);

  // Lines are equal when they read the same; the quoted parts are for display.
  friend bool operator==(const SummaryLine& a, const SummaryLine& b) {
    return a.key == b.key && a.text == b.text && a.keys == b.keys;
  }
};

struct DigestSection {
  std::optional<std::string> topic;  // none for the work without a topic
  std::vector<SummaryLine> lines;

  friend bool operator==(const DigestSection&, const DigestSection&) = default;
};

// What was done on a day: the work grouped under topics, then the meetings.
struct DayDigest {
  std::vector<DigestSection> sections;
  std::vector<SummaryLine> meetings;  // the label of each, its title quoted
};

// A title of a GitLab or GitHub event that names a ticket.
struct TicketTitle {
  std::string ref;
  std::string title;
};

// Conventional-commit scopes of every ticket in the history, and of the
// three-word title prefixes of the tickets' summaries.
struct ScopeIndex {
  std::vector<std::pair<std::string, std::string>> byRef;  // in order of first sight
  std::unordered_map<std::string, std::size_t> refPosition;
  std::unordered_map<std::string, std::vector<std::string>> byPrefix;
  std::vector<std::string> distinctScopes;  // of byRef, in its order

  std::optional<std::string> scopeOf(const std::string& ref) const {
    const auto found = refPosition.find(ref);
    if (found == refPosition.end()) return std::nullopt;
    return byRef[found->second].second;
  }
};

// What the digest learns from outside the day.
struct DigestInputs {
  // Ticket key to summary, for the tickets whose summary is known.
  std::map<std::string, std::string> titles;
  // The GitLab and GitHub titles with a ticket key that may name a scope
  // (every conventional-commit title with one), oldest first; their scopes
  // give topics to later work.
  std::vector<TicketTitle> history;
  // The scopes learned from the two above. loadDigestInputs learns them once,
  // so that inputs kept between renders keep them too; without them,
  // buildDigest learns them on every call.
  std::optional<ScopeIndex> scopes{};
};

ScopeIndex buildScopeIndex(const DigestInputs& inputs);

DigestInputs loadDigestInputs(store::Database& db);

// The digest of the day's events (in day order).
DayDigest buildDigest(const std::vector<collect::StoredEvent>& events, const DigestInputs& inputs);

// " (45 min)", " (1h)", " (2h30)"; empty without an end or for no length.
std::string meetingDuration(const collect::StoredEvent& event);

}  // namespace vetrolog::ui
