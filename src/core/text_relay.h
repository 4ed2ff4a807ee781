#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace vetrolog::core {

// Texts passed from one thread, the writer, to others while the writer still
// makes them: the writer copies each in, in order, and a reader asks for the
// text at a place, waiting until it is in. At most `room` texts; the copies
// stay where they are until the relay goes.
class TextRelay {
 public:
  explicit TextRelay(std::size_t room);
  TextRelay(const TextRelay&) = delete;
  TextRelay& operator=(const TextRelay&) = delete;

  // Writer: copies `text` in; false, and nothing added, once the room is full.
  bool add(std::string_view text);
  // Writer: no text comes after these. The reader waits for it, so the
  // writer must close on every path, a failure too.
  void close();
  // Writer: the texts added.
  std::size_t size() const { return added_; }

  // Reader, on any thread: the text at `place` (from 0), waiting until it
  // is in; none when the relay closed before it. A view into the relay's
  // own copy.
  std::optional<std::string_view> at(std::size_t place);

 private:
  static constexpr std::size_t kClosed = std::size_t{1} << (sizeof(std::size_t) * 8 - 1);
  // A waiting reader sleeps until this many more texts came, or the close:
  // few wake-ups, at the cost of that many texts of delay.
  static constexpr std::size_t kWakeEvery = 64;

  std::vector<std::string_view> texts_;  // sized once, filled in order
  // The writer's: blocks of copies, and the free end of the last one.
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* free_ = nullptr;
  std::size_t left_ = 0;
  std::size_t added_ = 0;
  // The texts the reader may take, with kClosed once closed.
  std::atomic<std::size_t> published_{0};
};

}  // namespace vetrolog::core
