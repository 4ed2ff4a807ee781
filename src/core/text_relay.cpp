#include "core/text_relay.h"

#include <algorithm>
#include <cstring>

namespace vetrolog::core {
namespace {

constexpr std::size_t kBlockBytes = 64 * 1024;

}  // namespace

TextRelay::TextRelay(std::size_t room) : texts_(room) {}

bool TextRelay::add(std::string_view text) {
  if (added_ == texts_.size()) return false;
  if (text.size() > left_) {
    const std::size_t bytes = std::max(kBlockBytes, text.size());
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(bytes));
    free_ = blocks_.back().get();
    left_ = bytes;
  }
  if (!text.empty()) std::memcpy(free_, text.data(), text.size());
  texts_[added_] = std::string_view(free_, text.size());
  free_ += text.size();
  left_ -= text.size();
  ++added_;
  published_.store(added_, std::memory_order_release);
  if (added_ % kWakeEvery == 0) published_.notify_all();
  return true;
}

void TextRelay::close() {
  // Every waiting reader wakes: none is left waiting for a text that never comes.
  published_.store(added_ | kClosed, std::memory_order_release);
  published_.notify_all();
}

std::optional<std::string_view> TextRelay::at(std::size_t place) {
  for (;;) {
    const std::size_t state = published_.load(std::memory_order_acquire);
    if (place < (state & ~kClosed)) return texts_[place];
    if ((state & kClosed) != 0) return std::nullopt;
    // Returns once the value differs; asleep, at the next wake-up.
    published_.wait(state, std::memory_order_acquire);
  }
}

}  // namespace vetrolog::core
