#include "core/collect_log.h"

#include <utility>

namespace vetrolog::core {

CollectLog::CollectLog(Listener listener) : listener_(std::move(listener)) {}

void CollectLog::info(std::string_view text) {
  write(Level::info, text);
}
void CollectLog::warn(std::string_view text) {
  write(Level::warn, text);
}
void CollectLog::error(std::string_view text) {
  write(Level::error, text);
}
void CollectLog::line(std::string_view text) {
  write(Level::line, text);
}

void CollectLog::write(Level level, std::string_view text) {
  Entry entry{level, std::string(text)};
  {
    const std::lock_guard lock(mutex_);
    entries_.push_back(entry);
  }
  // Outside the lock, so that the listener may read the log.
  if (listener_) listener_(entry);
}

std::vector<CollectLog::Entry> CollectLog::lines() const {
  const std::lock_guard lock(mutex_);
  return entries_;
}

std::string CollectLog::text() const {
  const std::lock_guard lock(mutex_);
  std::string out;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out.append(entries_[i].text);
  }
  return out;
}

std::string_view levelName(CollectLog::Level level) {
  switch (level) {
    case CollectLog::Level::info:
      return "info";
    case CollectLog::Level::warn:
      return "warn";
    case CollectLog::Level::error:
      return "error";
    case CollectLog::Level::line:
      return "line";
  }
  return "info";
}

}  // namespace vetrolog::core
