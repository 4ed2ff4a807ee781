#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vetrolog::ui {

// The details under a row's title: pieces joined by " · " in one text. It
// knows where each piece lies, so that the page can give every piece a
// writing direction of its own without a list per row.
class SubLine {
 public:
  static constexpr std::string_view kSeparator = " \u00b7 ";
  static constexpr std::size_t kMostPieces = 6;

  // Appends a piece; an empty one is left out, and so is any past kMostPieces.
  void add(std::string_view piece) {
    if (piece.empty() || count_ == kMostPieces) return;
    if (count_ > 0) text_.append(kSeparator);
    starts_[count_] = static_cast<std::uint32_t>(text_.size());
    text_.append(piece);
    ++count_;
  }

  // Room for this many bytes of pieces and separators.
  void reserve(std::size_t bytes) { text_.reserve(bytes); }

  const std::string& text() const { return text_; }
  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }
  std::string_view piece(std::size_t i) const {
    const std::size_t end = i + 1 < count_ ? starts_[i + 1] - kSeparator.size() : text_.size();
    return std::string_view(text_).substr(starts_[i], end - starts_[i]);
  }

  friend bool operator==(const SubLine& a, const SubLine& b) {
    return a.text_ == b.text_ && a.count_ == b.count_ && a.starts_ == b.starts_;
  }

 private:
  std::string text_;
  std::array<std::uint32_t, kMostPieces> starts_{};
  std::uint8_t count_ = 0;
};

}  // namespace vetrolog::ui
