#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "collect/event.h"
#include "store/database.h"

namespace vetrolog::ui {

// One line of the digest or of the stand-up plan.
struct SummaryLine {
  std::optional<std::string> key;  // the ticket the line is about
  std::string text;
  // The tickets a condensed line ("Created 3 tickets ...") stands for.
  std::vector<std::string> keys;

  friend bool operator==(const SummaryLine&, const SummaryLine&) = default;
};

struct DigestSection {
  std::optional<std::string> topic;  // none for the work without a topic
  std::vector<SummaryLine> lines;

  friend bool operator==(const DigestSection&, const DigestSection&) = default;
};

// What was done on a day: the work grouped under topics, then the meetings.
struct DayDigest {
  std::vector<DigestSection> sections;
  std::vector<std::string> meetings;
};

// A title of a GitLab or GitHub event that names a ticket.
struct TicketTitle {
  std::string ref;
  std::string title;
};

// What the digest learns from outside the day.
struct DigestInputs {
  // Ticket key to summary, for the tickets whose summary is known.
  std::map<std::string, std::string> titles;
  // The GitLab and GitHub titles with a ticket key that may name a scope
  // (every conventional-commit title with one), oldest first; their scopes
  // give topics to later work.
  std::vector<TicketTitle> history;
};

DigestInputs loadDigestInputs(store::Database& db);

// The digest of the day's events (in day order).
DayDigest buildDigest(const std::vector<collect::StoredEvent>& events, const DigestInputs& inputs);

// " (45 min)", " (1h)", " (2h30)"; empty without an end or for no length.
std::string meetingDuration(const collect::StoredEvent& event);

}  // namespace vetrolog::ui
