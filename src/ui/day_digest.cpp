#include "ui/day_digest.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <re2/re2.h>

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <utility>

#include "collect/event_store.h"
#include "collect/ticket_summaries.h"
#include "core/text.h"
#include "ui/activity_group.h"
#include "ui/digest_text.h"

namespace vetrolog::ui {
namespace {

using collect::StoredEvent;
namespace types = collect::event_types;

constexpr std::size_t kTitleMaxCharacters = 70;
// A section folds its created lines, and its updated lines, from this many on.
constexpr std::size_t kCondenseFrom = 2;
constexpr std::string_view kEllipsis = "\u2026";
constexpr std::string_view kCodeReviews = "Code Reviews";
constexpr std::string_view kNotes = "Notes";

// Stand-up meetings say nothing about the work. The letters are spelled out
// in both cases: RE2's case folding would also take the long s.
const re2::RE2& standUpMeeting() {
  static const re2::RE2 pattern("\\b(?:[Dd][Aa][Ii][Ll][Yy]|[Ss][Tt][Aa][Nn][Dd]-?[Uu][Pp])\\b");
  return pattern;
}

// Whether the ASCII word (lower case) occurs in the text in any case.
bool containsCaseless(std::string_view text, std::string_view word) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return std::search(text.begin(), text.end(), word.begin(), word.end(),
                     [&](char a, char b) { return lower(a) == b; }) != text.end();
}

bool isStandUpMeeting(std::string_view title) {
  // The pattern needs one of these words; most titles have neither.
  if (!containsCaseless(title, "daily") && !containsCaseless(title, "stand")) return false;
  return re2::RE2::PartialMatch(title, standUpMeeting());
}

// Display titles went through cleanTitle: words are separated by single spaces.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find(' '), text.size());
    if (end > 0) out.emplace_back(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return out;
}

struct Item {
  std::optional<std::string> ref;
  std::string title;  // display title
  std::vector<std::string> phrases;
  std::optional<std::string> topic;
};

std::optional<std::string> mostFrequent(const std::vector<std::string>& scopes) {
  std::optional<std::string> best;
  std::ptrdiff_t bestCount = 0;
  for (const std::string& scope : core::unique(scopes)) {
    const std::ptrdiff_t count = std::count(scopes.begin(), scopes.end(), scope);
    if (count > bestCount) {
      best = scope;
      bestCount = count;
    }
  }
  return best;
}

std::optional<std::string> topicOf(const ActivityGroup& group, const std::string& cleanedTitle,
                                   const ScopeIndex& index) {
  if (!group.scopes.empty()) return mostFrequent(group.scopes);
  if (group.ref) {
    if (std::optional<std::string> scope = index.scopeOf(*group.ref)) return scope;
  }
  if (const std::optional<std::string> prefix = titlePrefix(cleanedTitle)) {
    if (const auto found = index.byPrefix.find(*prefix); found != index.byPrefix.end()) {
      const std::vector<std::string> scopes = core::unique(found->second);
      if (scopes.size() == 1) return scopes.front();
    }
  }
  // The longest scope that is a word of the title; the first one on a tie.
  std::optional<std::string> best;
  std::size_t bestLength = 0;
  for (const std::string& scope : index.distinctScopes) {
    const std::size_t length = core::characterCount(scope);
    if (length > bestLength && containsWholeWord(cleanedTitle, scope)) {
      best = scope;
      bestLength = length;
    }
  }
  return best;
}

bool isCreatedAndClosedOnly(const ActivityGroup& group) {
  if (!group.created || !group.status || !isClosedStatus(*group.status)) return false;
  const std::vector<std::string> phrases = groupPhrases(group);
  return phrases == std::vector<std::string>{"ticket created", "closed"};
}

Item itemOf(const ActivityGroup& group, const DigestInputs& inputs, const ScopeIndex& index) {
  std::optional<std::string> base = group.title;
  if (group.ref) {
    if (const auto summary = inputs.titles.find(*group.ref); summary != inputs.titles.end()) {
      base = summary->second;
    }
  }
  const std::string cleaned = cleanTitle(base.value_or(""));
  Item item;
  item.ref = group.ref;
  item.title = core::truncate(cleaned, kTitleMaxCharacters, kEllipsis);
  if (!group.ref && group.project && !group.project->empty()) {
    item.title += " (" + core::textAfterLast(*group.project, "/") + ")";
  }
  item.title = core::trim(item.title);
  if (isReviewOnly(group)) {
    item.phrases = {reviewOnlyPhrase(group)};
    item.topic = std::string(kCodeReviews);
  } else {
    item.phrases = groupPhrases(group);
    item.topic = topicOf(group, cleaned, index);
  }
  return item;
}

// "Created 2 tickets "Export of …": csv files, pdf files" or
// "Created 2 tickets: Export, Export csv".
SummaryLine condensedLine(const std::string& heading, const std::vector<const Item*>& items) {
  std::vector<std::vector<std::string>> titles;
  for (const Item* item : items) titles.push_back(words(item->title));
  std::size_t common = 0;
  const auto sameAt = [&](std::size_t position) {
    const std::string word = core::toLowerCase(titles.front()[position]);
    return std::all_of(titles.begin(), titles.end(), [&](const std::vector<std::string>& title) {
      return position + 1 < title.size() && core::toLowerCase(title[position]) == word;
    });
  };
  while (common + 1 < titles.front().size() && sameAt(common)) ++common;

  SummaryLine line;
  line.plain(heading);
  if (common >= 2) {
    const std::vector<std::string>& first = titles.front();
    line.plain(" \"")
        .quote(fmt::to_string(fmt::join(first.begin(), first.begin() + common, " ")))
        .plain(fmt::format(" {}\": ", kEllipsis));
    for (std::size_t i = 0; i < titles.size(); ++i) {
      if (i > 0) line.plain(", ");
      line.quote(fmt::to_string(fmt::join(titles[i].begin() + common, titles[i].end(), " ")));
    }
  } else {
    line.plain(": ");
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) line.plain(", ");
      line.quote(items[i]->title);
    }
  }
  for (const Item* item : items) line.keys.push_back(item->ref.value_or(""));
  return line;
}

std::vector<SummaryLine> condense(const std::vector<const Item*>& items) {
  std::vector<const Item*> created;
  std::vector<const Item*> updated;
  for (const Item* item : items) {
    if (!item->ref) continue;
    if (item->phrases == std::vector<std::string>{"ticket created"}) created.push_back(item);
    if (item->phrases.size() == 1 && item->phrases.front().starts_with("updated")) {
      updated.push_back(item);
    }
  }
  const bool foldCreated = created.size() >= kCondenseFrom;
  const bool foldUpdated = updated.size() >= kCondenseFrom;
  const auto in = [](const std::vector<const Item*>& list, const Item* item) {
    return std::find(list.begin(), list.end(), item) != list.end();
  };

  std::vector<SummaryLine> lines;
  for (const Item* item : items) {
    if (foldCreated && in(created, item)) {
      if (item == created.front()) {
        lines.push_back(condensedLine(fmt::format("Created {} tickets", created.size()), created));
      }
    } else if (foldUpdated && in(updated, item)) {
      if (item == updated.front()) {
        std::vector<std::string> fields;
        for (const Item* each : updated) {
          for (std::string& field :
               splitText(core::textBetween(each->phrases.front(), "(", ")"), ", ")) {
            fields.push_back(std::move(field));
          }
        }
        lines.push_back(condensedLine(fmt::format("Updated {} tickets ({})", updated.size(),
                                                  fmt::join(core::unique(fields), ", ")),
                                      updated));
      }
    } else {
      SummaryLine line{item->ref, {}, {}};
      line.quote(item->title).plain(fmt::format(": {}", fmt::join(item->phrases, ", ")));
      lines.push_back(std::move(line));
    }
  }
  return lines;
}

// Groups of items by topic, case-blind, in the order the topics first occur.
struct TopicGroup {
  std::optional<std::string> topic;  // as written on the first item
  std::vector<const Item*> items;
  int rank() const {
    if (!topic) return 2;
    return core::toLowerCase(*topic) == core::toLowerCase(kCodeReviews) ? 1 : 0;
  }
};

std::vector<DigestSection> sectionsOf(const std::vector<Item>& items) {
  std::vector<TopicGroup> groups;
  std::unordered_map<std::string, std::size_t> byTopic;
  std::optional<std::size_t> untopical;
  for (const Item& item : items) {
    std::size_t position = groups.size();
    if (item.topic) {
      position = byTopic.try_emplace(core::toLowerCase(*item.topic), groups.size()).first->second;
    } else {
      if (!untopical) untopical = groups.size();
      position = *untopical;
    }
    if (position == groups.size()) groups.push_back({item.topic, {}});
    groups[position].items.push_back(&item);
  }
  std::stable_sort(groups.begin(), groups.end(), [](const TopicGroup& a, const TopicGroup& b) {
    if (a.rank() != b.rank()) return a.rank() < b.rank();
    return a.items.size() > b.items.size();
  });
  std::vector<DigestSection> sections;
  for (const TopicGroup& group : groups) sections.push_back({group.topic, condense(group.items)});
  return sections;
}

SummaryLine meetingLabel(const StoredEvent& event) {
  SummaryLine label;
  label.quote(event.title).plain(meetingDuration(event));
  if (event.source == collect::sources::kManual && event.detail) {
    const std::string detail = labelText(*event.detail);
    if (!detail.empty()) label.plain(" \u2014 ").quote(detail);
  }
  return label;
}

SummaryLine noteLine(const StoredEvent& event) {
  SummaryLine line;
  line.quote(event.title);
  if (event.detail) {
    const std::string detail = labelText(*event.detail);
    if (!detail.empty()) line.plain(": ").quote(detail);
  }
  if (event.ref && !event.ref->empty()) line.key = event.ref;
  return line;
}

// The ticket of the event, else "{source}|{project}" (the title for a missing
// project) kept in `composed`.
std::string_view groupKey(const StoredEvent& event, std::deque<std::string>& composed) {
  if (event.ref && !event.ref->empty()) return *event.ref;
  return composed.emplace_back(event.source + "|" + event.project.value_or(event.title));
}

}  // namespace

ScopeIndex buildScopeIndex(const DigestInputs& inputs) {
  ScopeIndex index;
  for (const TicketTitle& entry : inputs.history) {
    std::optional<std::string> scope = commitScope(entry.title);
    if (!scope) continue;
    const auto [found, added] = index.refPosition.try_emplace(entry.ref, index.byRef.size());
    if (added) {
      index.byRef.emplace_back(entry.ref, std::move(*scope));
    } else {
      index.byRef[found->second].second = std::move(*scope);
    }
  }
  for (const auto& [ref, scope] : index.byRef) {
    index.distinctScopes.push_back(scope);
    const auto summary = inputs.titles.find(ref);
    if (summary == inputs.titles.end()) continue;
    if (std::optional<std::string> prefix = titlePrefix(summary->second)) {
      index.byPrefix[*prefix].push_back(scope);
    }
  }
  index.distinctScopes = core::unique(index.distinctScopes);
  return index;
}

SummaryLine& SummaryLine::plain(std::string_view part) {
  text.append(part);
  return *this;
}

SummaryLine& SummaryLine::quote(std::string_view part) {
  if (part.empty()) return *this;
  quoted.push_back({text.size(), part.size()});
  text.append(part);
  return *this;
}

DigestInputs loadDigestInputs(store::Database& db) {
  DigestInputs inputs;
  // Only titles that may carry a scope, "type(scope):" or "type(scope)!:":
  // the rest of the history (pushes, requests, most commits) says nothing.
  // They come from the index of such titles alone ("+source" keeps the
  // planner off the index by source, which would read every row).
  db.forEachRow(
      "SELECT ref, title FROM events WHERE +source IN ('gitlab', 'github') AND ref IS NOT NULL "
      "AND (title LIKE '%(%):%' OR title LIKE '%(%)!:%') ORDER BY occurred_at, id",
      {}, [&inputs](const store::RowCursor& row) {
        inputs.history.push_back({row.text(0), row.text(1)});
      });
  inputs.titles = collect::ticketSummaryMap(db);
  inputs.scopes = buildScopeIndex(inputs);
  return inputs;
}

DayDigest buildDigest(const std::vector<StoredEvent>& events, const DigestInputs& inputs) {
  DayDigest digest;
  std::vector<SummaryLine> notes;
  std::vector<ActivityGroup> groups;
  std::deque<std::string> composedKeys;
  std::unordered_map<std::string_view, std::size_t> groupPosition;
  for (const StoredEvent& event : events) {
    // Compared as a view: its size first.
    const std::string_view type = event.type;
    if (type == types::kMeeting) {
      if (!isStandUpMeeting(event.title)) {
        digest.meetings.push_back(meetingLabel(event));
      }
      continue;
    }
    if (type == types::kNote) {
      notes.push_back(noteLine(event));
      continue;
    }
    const auto [found, added] =
        groupPosition.try_emplace(groupKey(event, composedKeys), groups.size());
    if (added) {
      ActivityGroup group;
      if (event.ref && !event.ref->empty()) group.ref = event.ref;
      group.project = event.project;
      groups.push_back(std::move(group));
    }
    applyEvent(groups[found->second], event);
  }

  // Learned with the inputs when they were read; inputs made by hand learn it here.
  std::optional<ScopeIndex> learned;
  if (!inputs.scopes) learned = buildScopeIndex(inputs);
  const ScopeIndex& index = inputs.scopes ? *inputs.scopes : *learned;
  std::vector<Item> items;
  for (const ActivityGroup& group : groups) {
    if (isCreatedAndClosedOnly(group)) continue;
    items.push_back(itemOf(group, inputs, index));
  }
  digest.sections = sectionsOf(items);
  if (!notes.empty()) digest.sections.push_back({std::string(kNotes), std::move(notes)});
  return digest;
}

std::string meetingDuration(const StoredEvent& event) {
  if (!event.endedAt) return {};
  const std::int64_t minutes = core::minutesBetween(event.occurredAt, *event.endedAt);
  if (minutes <= 0) return {};
  if (minutes < 60) return fmt::format(" ({} min)", minutes);
  if (minutes % 60 == 0) return fmt::format(" ({}h)", minutes / 60);
  return fmt::format(" ({}h{:02})", minutes / 60, minutes % 60);
}

}  // namespace vetrolog::ui
