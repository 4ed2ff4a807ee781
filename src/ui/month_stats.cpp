#include "ui/month_stats.h"

#include <re2/re2.h>

#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace vetrolog::ui {
namespace {

struct Tally {
  // Titles shown, in order of the identity's first occurrence; a later
  // request of the same identity gives its title to that place.
  std::vector<std::string> titles;
  std::unordered_map<std::string, std::size_t> positions;  // identity -> index in titles

  void add(std::string identity, std::string title) {
    const auto [at, inserted] = positions.try_emplace(std::move(identity), titles.size());
    if (inserted) {
      titles.push_back(std::move(title));
    } else {
      titles[at->second] = std::move(title);
    }
  }
  int count() const { return static_cast<int>(titles.size()); }
};

// "title (project)", or the title alone without a project.
std::string shownTitle(std::string_view title, std::optional<std::string_view> project) {
  std::string shown(title);
  if (project && !project->empty()) {
    shown.reserve(title.size() + project->size() + 3);
    shown.append(" (").append(*project).append(")");
  }
  return shown;
}

}  // namespace

std::string requestIdentity(std::string_view source, std::string_view project,
                            std::string_view title) {
  // Any white space, also outside ASCII, ends the number. The number and an
  // ASCII character after it are read here; the pattern knows the others.
  static const RE2 number(R"(^([!#][0-9]+)(?:\s|\p{Z}))");
  std::string_view key = title;
  std::string found;
  if (!title.empty() && (title[0] == '!' || title[0] == '#')) {
    std::size_t end = 1;
    while (end < title.size() && title[end] >= '0' && title[end] <= '9') ++end;
    if (end > 1 && end < title.size()) {
      const char next = title[end];
      if (static_cast<unsigned char>(next) >= 0x80) {
        if (RE2::PartialMatch(title, number, &found)) key = found;
      } else if (next == ' ' || next == '\t' || next == '\n' || next == '\f' || next == '\r') {
        key = title.substr(0, end);
      }
    }
  }
  std::string identity;
  identity.append(source).append("|").append(project).append("|").append(key);
  return identity;
}

MonthStats loadMonthStats(store::Database& db, const core::Instant& firstDay,
                          std::string_view dayStart) {
  const core::Instant first = firstDay.startOfMonth();
  const std::string from = core::toStoredTime(core::dayStartOf(first, dayStart));
  const std::string to = core::toStoredTime(core::dayStartOf(first.plusMonths(1), dayStart));
  MonthFigures<Tally> tallies;
  // By position, in the order of the columns selected. The types are
  // written out, as in the index of requests, so that SQLite reads that index.
  db.forEachRow(
      "SELECT source, type, project, title FROM events WHERE type IN ('mr_opened', "
      "'pr_opened', 'mr_merged', 'pr_merged', 'review') AND occurred_at >= ? AND occurred_at < ? "
      "ORDER BY occurred_at, id",
      {from, to}, [&tallies](const store::RowCursor& row) {
        const std::string_view type = row.view(1);
        Tally& tally = type == "review"                               ? tallies.reviewed
                       : (type == "mr_merged" || type == "pr_merged") ? tallies.merged
                                                                      : tallies.opened;
        const std::optional<std::string_view> project = row.optionalView(2);
        const std::string_view title = row.view(3);
        tally.add(requestIdentity(row.view(0), project.value_or(""), title),
                  shownTitle(title, project));
      });

  MonthStats stats;
  stats.label = first.format("LLLL yyyy");
  stats.counts = {tallies.opened.count(), tallies.merged.count(), tallies.reviewed.count()};
  stats.titles = {std::move(tallies.opened.titles), std::move(tallies.merged.titles),
                  std::move(tallies.reviewed.titles)};
  return stats;
}

}  // namespace vetrolog::ui
