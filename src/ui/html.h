#pragma once

#include <fmt/format.h>

#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace vetrolog::ui {

class SafeHtml;
namespace detail {
struct MarkupAccess;
}

// Markup that is already safe to insert; only html() and joinHtml() make one.
class SafeHtml {
 public:
  SafeHtml() = default;
  const std::string& str() const { return markup_; }
  bool empty() const { return markup_.empty(); }
  bool operator==(const SafeHtml&) const = default;

 private:
  friend struct detail::MarkupAccess;
  explicit SafeHtml(std::string markup) : markup_(std::move(markup)) {}
  std::string markup_;
};

// Replaces exactly & < > " and ' by their entities.
std::string escapeHtml(std::string_view text);
// The same, appended to `out`.
void appendEscaped(std::string& out, std::string_view text);

namespace detail {
// For the builders below only.
struct MarkupAccess {
  static SafeHtml trusted(std::string markup) { return SafeHtml(std::move(markup)); }
};
}  // namespace detail

// How a value placed in markup becomes text: none and false give nothing,
// SafeHtml passes unchanged, a list gives its elements one after another, and
// anything else (text, numbers, true) gives its escaped text form.
inline std::string toMarkup(const SafeHtml& value) {
  return value.str();
}
inline std::string toMarkup(std::nullopt_t) {
  return {};
}
inline std::string toMarkup(std::nullptr_t) {
  return {};
}
inline std::string toMarkup(std::monostate) {
  return {};
}
inline std::string toMarkup(std::string_view text) {
  return escapeHtml(text);
}
inline std::string toMarkup(const std::string& text) {
  return escapeHtml(text);
}
inline std::string toMarkup(const char* text) {
  return text ? escapeHtml(text) : std::string();
}
template <std::same_as<bool> Flag>
std::string toMarkup(Flag flag) {
  return flag ? "true" : "";
}
template <typename Number>
requires(std::is_arithmetic_v<Number> && !std::is_same_v<Number, bool> &&
         !std::is_same_v<Number, char>) std::string toMarkup(Number number) {
  return fmt::to_string(number);
}
template <typename T>
std::string toMarkup(const std::optional<T>& value);
template <typename... Ts>
std::string toMarkup(const std::variant<Ts...>& value);
template <std::ranges::input_range List>
requires(!std::is_convertible_v<const List&, std::string_view>) std::string
    toMarkup(const List& list);

template <typename T>
std::string toMarkup(const std::optional<T>& value) {
  return value ? toMarkup(*value) : std::string();
}
template <typename... Ts>
std::string toMarkup(const std::variant<Ts...>& value) {
  return std::visit([](const auto& alternative) { return toMarkup(alternative); }, value);
}
template <std::ranges::input_range List>
requires(!std::is_convertible_v<const List&, std::string_view>) std::string
    toMarkup(const List& list) {
  std::string markup;
  for (const auto& element : list) markup += toMarkup(element);
  return markup;
}

// What html() places for a value: markup as it is, without a copy; anything
// else converted by toMarkup.
template <typename T>
using MarkupPiece = std::conditional_t<std::is_same_v<T, SafeHtml>, std::string_view, std::string>;

template <typename T>
MarkupPiece<T> markupPiece(const T& value) {
  if constexpr (std::is_same_v<T, SafeHtml>) {
    return value.str();
  } else {
    return toMarkup(value);
  }
}

namespace detail {
// The markup of the pieces formatted, written once into a string of its size.
template <typename... Pieces>
SafeHtml formatMarkup(fmt::format_string<const Pieces&...> format, const Pieces&... pieces) {
  std::string markup;
  markup.reserve(fmt::string_view(format).size() + (std::string_view(pieces).size() + ... + 0));
  fmt::format_to(std::back_inserter(markup), format, pieces...);
  return MarkupAccess::trusted(std::move(markup));
}
}  // namespace detail

// Builds markup from a format string whose fixed pieces are trusted and whose
// values are converted as above, for example
//   html("<td class=\"{}\">{}</td>", tone, title)
// Attribute values go between double quotes, so escaped values are safe there
// too. Literal braces in the template are written {{ and }}.
template <typename... Values>
SafeHtml html(fmt::format_string<const MarkupPiece<Values>&...> pieces, const Values&... values) {
  return detail::formatMarkup<MarkupPiece<Values>...>(pieces, markupPiece(values)...);
}

// The converted elements joined by the escaped separator.
template <std::ranges::input_range List>
SafeHtml joinHtml(const List& list, std::string_view separator) {
  const std::string glue = escapeHtml(separator);
  std::string markup;
  bool first = true;
  for (const auto& element : list) {
    if (!first) markup += glue;
    first = false;
    markup += toMarkup(element);
  }
  return detail::MarkupAccess::trusted(std::move(markup));
}

// Markup written piece by piece into one buffer, for long lists of rows
// where html() would make, and copy, a string for every piece. Fixed pieces
// are string literals, trusted as html()'s format strings are; values are
// escaped as html() escapes them.
class MarkupWriter {
 public:
  explicit MarkupWriter(std::size_t capacity = 0) { markup_.reserve(capacity); }

  template <std::size_t N>
  MarkupWriter& fixed(const char (&piece)[N]) {
    std::memcpy(room(N - 1), piece, N - 1);
    size_ += N - 1;
    return *this;
  }
  MarkupWriter& text(std::string_view value);
  MarkupWriter& number(std::int64_t value) {
    constexpr std::size_t kDigits = 20;
    char* at = room(kDigits);
    size_ = static_cast<std::size_t>(std::to_chars(at, at + kDigits, value).ptr - markup_.data());
    return *this;
  }
  MarkupWriter& markup(const SafeHtml& value) {
    const std::string& markup = value.str();
    std::memcpy(room(markup.size()), markup.data(), markup.size());
    size_ += markup.size();
    return *this;
  }

  SafeHtml finish() && {
    markup_.resize(size_);
    return detail::MarkupAccess::trusted(std::move(markup_));
  }

 private:
  // Where `bytes` more bytes go; the buffer grows when they do not fit.
  char* room(std::size_t bytes) {
    if (markup_.size() - size_ < bytes) grow(bytes);
    return markup_.data() + size_;
  }
  void grow(std::size_t bytes);

  // The markup written (its first size_ bytes), then room for more: each
  // piece is copied in place, without the string's own bookkeeping for each
  // append.
  std::string markup_;
  std::size_t size_ = 0;
};

// <span class="{className}"> holding each piece in a <bdi> of its own, the
// pieces joined by the escaped separator: a piece written right to left stays
// in its place and does not draw its neighbours (times, keys, separators)
// into its direction. None when there is no piece.
SafeHtml isolatedPieces(std::string_view className, std::span<const std::string_view> pieces,
                        std::string_view separator);
// The same, written to `out`.
void writeIsolatedPieces(MarkupWriter& out, std::string_view className,
                         std::span<const std::string_view> pieces, std::string_view separator);

}  // namespace vetrolog::ui
