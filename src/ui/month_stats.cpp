#include "ui/month_stats.h"

#include <re2/re2.h>

#include <map>
#include <optional>

namespace vetrolog::ui {
namespace {

struct Tally {
  // Identity -> title shown, in order of first occurrence.
  std::vector<std::string> order;
  std::map<std::string, std::string> titles;

  void add(const std::string& identity, std::string title) {
    const auto [at, inserted] = titles.insert_or_assign(identity, std::move(title));
    if (inserted) order.push_back(identity);
  }
  int count() const { return static_cast<int>(order.size()); }
  std::vector<std::string> list() const {
    std::vector<std::string> shown;
    for (const std::string& identity : order) shown.push_back(titles.at(identity));
    return shown;
  }
};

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
        const std::optional<std::string> project = row.optionalText(2);
        const std::string title = row.text(3);
        tally.add(requestIdentity(row.text(0), project.value_or(""), title),
                  project && !project->empty() ? title + " (" + *project + ")" : title);
      });

  MonthStats stats;
  stats.label = first.format("LLLL yyyy");
  stats.counts = {tallies.opened.count(), tallies.merged.count(), tallies.reviewed.count()};
  stats.titles = {tallies.opened.list(), tallies.merged.list(), tallies.reviewed.list()};
  return stats;
}

}  // namespace vetrolog::ui
