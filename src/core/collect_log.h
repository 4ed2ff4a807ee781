#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vetrolog::core {

// The progress lines of a long job (collection run, backfill), shown while it
// runs and as a whole when it ends. Writing and reading are safe from any
// thread: the job writes on its own thread while the listener forwards each
// entry to the main loop.
class CollectLog {
 public:
  enum class Level { info, warn, error, line };

  struct Entry {
    Level level;
    std::string text;

    bool operator==(const Entry&) const = default;
  };

  // Told of every entry right after it is recorded, on the writing thread. It
  // may read the log but must not expect entries of other threads in order.
  using Listener = std::function<void(const Entry&)>;

  explicit CollectLog(Listener listener = {});
  CollectLog(const CollectLog&) = delete;
  CollectLog& operator=(const CollectLog&) = delete;

  void info(std::string_view text);
  void warn(std::string_view text);
  void error(std::string_view text);
  // A plain line, such as a backfill's progress for one day.
  void line(std::string_view text);

  // The entries written so far, in order.
  std::vector<Entry> lines() const;
  // The texts of all entries, one per line, without levels.
  std::string text() const;

 private:
  void write(Level level, std::string_view text);

  const Listener listener_;
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

// "info", "warn", "error" or "line".
std::string_view levelName(CollectLog::Level level);

}  // namespace vetrolog::core
