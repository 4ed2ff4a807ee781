#include "collect/work_items.h"

#include "collect/event_store.h"

namespace vetrolog::collect {

std::vector<WorkItem> loadWorkItems(store::Database& db) {
  std::vector<WorkItem> items;
  for (const store::Row& row : db.select("SELECT * FROM work_items ORDER BY id")) {
    WorkItem item;
    item.id = row.integer("id");
    item.source = row.text("source");
    item.kind = row.text("kind");
    item.key = row.text("key");
    item.ref = row.optionalText("ref");
    item.title = row.text("title");
    item.status = row.optionalText("status");
    item.url = row.optionalText("url");
    item.since = core::fromStoredTimeOrNull(row.optionalText("since"));
    item.details = jsonColumnOr(row["details"], core::Json::object());
    // A details text that parses to something other than an object says nothing.
    if (!item.details.is_object()) item.details = core::Json::object();
    item.fetchedAt = core::fromStoredTime(row.text("fetched_at"));
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace vetrolog::collect
