#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vetrolog::collect {

// The position of the first quote or backslash at `from` or after it; the
// size of the text when there is none.
inline std::size_t quoteOrEscape(std::string_view text, std::size_t from) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* at = begin + from;
#if defined(__SSE2__)
  // Sixteen bytes at a time while they are there to read.
  constexpr std::ptrdiff_t kBlock = 16;
  for (; end - at >= kBlock; at += kBlock) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                                                    _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))));
    if (hits != 0) return static_cast<std::size_t>(at - begin + __builtin_ctz(hits));
  }
#endif
  for (; at < end; ++at) {
    if (*at == '"' || *at == '\\') break;
  }
  return static_cast<std::size_t>(at - begin);
}

// A JSON array as SQLite writes it (the day fields of an event, its kept
// excerpt), without white space. Texts are copied as they are up to their
// closing quote, and unescaped only when they hold an escape (SQLite escapes quotes, backslashes
// and control characters, and nothing else). The bytes between the quotes
// are taken as they are: a stored text need not be valid UTF-8.
class PackedReader {
 public:
  explicit PackedReader(std::string_view json) : json_(json) {}

  bool open() { return next('['); }
  bool close() { return next(']') && at_ == json_.size(); }
  bool comma() { return next(','); }
  // What is left to read.
  std::string_view rest() const { return json_.substr(at_); }

  bool integer(std::int64_t& value) {
    const char* const begin = json_.data() + at_;
    const auto [stop, error] = std::from_chars(begin, json_.data() + json_.size(), value);
    if (error != std::errc()) return false;
    at_ += static_cast<std::size_t>(stop - begin);
    return true;
  }

  // 1 is true; 0 and null are false.
  bool flag(bool& value) {
    if (next('1')) {
      value = true;
      return true;
    }
    value = false;
    return next('0') || null();
  }

  // A text, or null for none.
  bool text(std::optional<std::string>& value) {
    if (null()) {
      value.reset();
      return true;
    }
    std::string_view plain;
    if (!opening(plain)) return false;
    if (closed()) {
      value.emplace(plain);
      return true;
    }
    return unescaped(escaped(value.emplace(), plain));
  }

  // A text without escapes, in place; null reads as none.
  bool plain(std::optional<std::string_view>& value) {
    if (null()) {
      value.reset();
      return true;
    }
    std::string_view plain;
    if (!opening(plain) || !closed()) return false;
    value = plain;
    return true;
  }

  // A text; null reads as empty.
  bool text(std::string& value) {
    if (null()) {
      value.clear();
      return true;
    }
    std::string_view plain;
    if (!opening(plain)) return false;
    if (closed()) {
      value = plain;
      return true;
    }
    value.clear();
    return unescaped(escaped(value, plain));
  }

 private:
  bool next(char c) {
    if (at_ >= json_.size() || json_[at_] != c) return false;
    ++at_;
    return true;
  }

  // A null, told from a text or number by its first letter.
  bool null() {
    constexpr std::string_view kNull = "null";
    if (at_ >= json_.size() || json_[at_] != 'n' || json_.substr(at_, kNull.size()) != kNull) {
      return false;
    }
    at_ += kNull.size();
    return true;
  }

  // Reads an opening quote and gives the text after it up to its closing
  // quote or its first escape, and stops there.
  bool opening(std::string_view& plain) {
    if (!next('"')) return false;
    const std::size_t stop = quoteOrEscape(json_, at_);
    if (stop == json_.size()) return false;
    plain = json_.substr(at_, stop - at_);
    at_ = stop;
    return true;
  }

  // `value` holding the start of a text that has an escape, with room for
  // the rest of the array, which holds the rest of the text: it is made once.
  std::string& escaped(std::string& value, std::string_view start) const {
    value.reserve(start.size() + json_.size() - at_);
    value.append(start);
    return value;
  }

  // Whether the text ended at its closing quote (read then) rather than at
  // an escape.
  bool closed() { return next('"'); }

  // The rest of a text from the escape at at_ on, up to its closing quote,
  // appended to `value` with its escapes read.
  bool unescaped(std::string& value) {
    while (at_ < json_.size()) {
      if (next('"')) return true;
      if (!next('\\')) {
        const std::size_t stop = quoteOrEscape(json_, at_);
        value.append(json_.substr(at_, stop - at_));
        at_ = stop;
        continue;
      }
      if (at_ >= json_.size()) return false;
      switch (const char escape = json_[at_++]) {
        case '"':
        case '\\':
        case '/':
          value.push_back(escape);
          break;
        case 'b':
          value.push_back('\b');
          break;
        case 'f':
          value.push_back('\f');
          break;
        case 'n':
          value.push_back('\n');
          break;
        case 'r':
          value.push_back('\r');
          break;
        case 't':
          value.push_back('\t');
          break;
        case 'u': {
          // SQLite writes these for control characters only.
          std::uint32_t point = 0;
          if (!unit(point) || point >= 0x80) return false;
          value.push_back(static_cast<char>(point));
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }

  // Four hexadecimal digits.
  bool unit(std::uint32_t& point) {
    if (json_.size() - at_ < 4) return false;
    const char* const begin = json_.data() + at_;
    const auto [stop, error] = std::from_chars(begin, begin + 4, point, 16);
    if (error != std::errc() || stop != begin + 4) return false;
    at_ += 4;
    return true;
  }

  std::string_view json_;
  std::size_t at_ = 0;
};

}  // namespace vetrolog::collect
