#include "collect/event_search.h"

#include <fmt/format.h>

#include <cctype>
#include <utility>

#include "collect/event_store.h"
#include "core/service_time.h"

namespace vetrolog::collect {
namespace {

// Private-use characters around the found words: text from a service may
// hold any printable character, but no service sends these.
constexpr std::string_view kMatchOpen = "\xee\x80\x80";   // U+E000
constexpr std::string_view kMatchClose = "\xee\x80\x81";  // U+E001

bool isWhiteSpace(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// A word worth searching: an ASCII letter or digit, or any non-ASCII byte
// (letters of other scripts), since the index drops punctuation.
bool hasWordCharacter(std::string_view word) {
  for (const char c : word) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 || std::isalnum(byte) != 0) return true;
  }
  return false;
}

std::string quoted(std::string_view word) {
  std::string text = "\"";
  for (const char c : word) {
    if (c == '"') text += '"';
    text += c;
  }
  return text + "\"";
}

MarkedText markedPieces(std::string_view text) {
  MarkedText pieces;
  bool match = false;
  while (!text.empty()) {
    const std::string_view marker = match ? kMatchClose : kMatchOpen;
    const std::size_t at = text.find(marker);
    const std::string_view piece = text.substr(0, at);
    if (!piece.empty()) pieces.push_back({std::string(piece), match});
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + marker.size());
    match = !match;
  }
  return pieces;
}

MarkedText markedColumn(const store::Row& row, const std::string& column) {
  const std::optional<std::string> text = row.optionalText(column);
  return text ? markedPieces(*text) : MarkedText{};
}

SearchHit hitOf(const store::Row& row) {
  SearchHit hit;
  hit.id = row.integer("id");
  hit.source = row.text("source");
  hit.type = row.text("type");
  hit.occurredAt = core::fromStoredTime(row.text("occurred_at"));
  hit.title = row.text("title");
  hit.project = row.optionalText("project");
  hit.ref = row.optionalText("ref");
  hit.url = row.optionalText("url");
  hit.detail = row.optionalText("detail");
  hit.markedTitle = markedColumn(row, "marked_title");
  hit.markedDetail = markedColumn(row, "marked_detail");
  return hit;
}

}  // namespace

std::optional<std::string> searchQuery(std::string_view text) {
  std::string query;
  while (!text.empty()) {
    while (!text.empty() && isWhiteSpace(text.front())) text.remove_prefix(1);
    std::size_t end = 0;
    while (end < text.size() && !isWhiteSpace(text[end])) ++end;
    const std::string_view word = text.substr(0, end);
    text.remove_prefix(end);
    if (!hasWordCharacter(word)) continue;
    if (!query.empty()) query += " AND ";
    query += quoted(word) + "*";
  }
  if (query.empty()) return std::nullopt;
  return query;
}

std::vector<SearchHit> searchEvents(store::Database& db, std::string_view text, std::size_t limit) {
  const std::optional<std::string> query = searchQuery(text);
  if (!query || limit == 0) return {};
  // First the newest hits, by their ids only; then their rows, with the found
  // words marked in those rows alone rather than in every match of a common
  // word. The "+" keeps the id list from being handed to the index, which
  // would run the whole match once per id.
  const store::Rows found = db.select(
      "SELECT found.rowid AS id FROM event_search(?) AS found JOIN events INDEXED BY "
      "events_id_occurred_at_index ON events.id = found.rowid "
      "ORDER BY events.occurred_at DESC, events.id DESC LIMIT ?",
      {*query, static_cast<std::int64_t>(limit)});
  if (found.empty()) return {};
  store::Values values{*query};
  for (const store::Row& row : found) values.emplace_back(row.integer("id"));
  const std::string sql = fmt::format(
      "SELECT events.id, events.source, events.type, events.occurred_at, events.title, "
      "events.project, events.ref, events.url, events.detail, "
      "highlight(event_search, 0, '{0}', '{1}') AS marked_title, "
      "highlight(event_search, 1, '{0}', '{1}') AS marked_detail "
      "FROM event_search CROSS JOIN events ON events.id = event_search.rowid "
      "WHERE event_search MATCH ? AND +event_search.rowid IN ({2}) "
      "ORDER BY events.occurred_at DESC, events.id DESC",
      kMatchOpen, kMatchClose, placeholders(found.size()));
  const store::Rows rows = db.select(sql, values);
  std::vector<SearchHit> hits;
  hits.reserve(rows.size());
  for (const store::Row& row : rows) hits.push_back(hitOf(row));
  return hits;
}

std::vector<StoredEvent> ticketEvents(store::Database& db, std::string_view key) {
  const store::Rows rows = db.select(
      "SELECT id, source, external_id, type, occurred_at, ended_at, title, project, ref, url, "
      "detail, raw, highlighted FROM events WHERE ref = ? ORDER BY occurred_at DESC, id DESC",
      {std::string(key)});
  std::vector<StoredEvent> events;
  events.reserve(rows.size());
  for (const store::Row& row : rows) events.push_back(fromEventRow(row));
  return events;
}

}  // namespace vetrolog::collect
