#include "ui/html.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vetrolog::ui {

std::string escapeHtml(std::string_view text) {
  std::string escaped;
  appendEscaped(escaped, text);
  return escaped;
}

namespace {

// For each byte, 0 when it stands for itself, else the number of its entity.
constexpr std::array<std::uint8_t, 256> kEntityOf = [] {
  std::array<std::uint8_t, 256> table{};
  table['&'] = 1;
  table['<'] = 2;
  table['>'] = 3;
  table['"'] = 4;
  table['\''] = 5;
  return table;
}();
constexpr std::array<std::string_view, 6> kEntities = {"",     "&amp;",  "&lt;",
                                                       "&gt;", "&quot;", "&#039;"};

#if defined(__SSE2__)
// Bytes checked at once.
constexpr std::size_t kBlock = 16;

// Whether any byte of the block is one that needs an entity.
bool anySpecial(const char* block) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
  __m128i hits = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('&'));
  hits = _mm_or_si128(hits, _mm_cmpeq_epi8(bytes, _mm_set1_epi8('<')));
  hits = _mm_or_si128(hits, _mm_cmpeq_epi8(bytes, _mm_set1_epi8('>')));
  hits = _mm_or_si128(hits, _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')));
  hits = _mm_or_si128(hits, _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\'')));
  return _mm_movemask_epi8(hits) != 0;
}
#else
constexpr std::size_t kBlock = 8;

// The same, on a whole word: a test that never misses one.
bool anySpecial(const char* block) {
  std::uint64_t bytes = 0;
  std::memcpy(&bytes, block, sizeof bytes);
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const auto has = [&](unsigned char c) {
    const std::uint64_t x = bytes ^ (kOnes * c);
    return ((x - kOnes) & ~x & kHighs) != 0;
  };
  return has('&') || has('<') || has('>') || has('"') || has('\'');
}
#endif

// Writes the bytes [in, end) escaped at `out`, one at a time; gives the end
// of what it wrote.
char* writeEach(char* out, const char* in, const char* end) {
  for (; in < end; ++in) {
    const std::uint8_t entity = kEntityOf[static_cast<unsigned char>(*in)];
    if (entity == 0) {
      *out++ = *in;
      continue;
    }
    const std::string_view name = kEntities[entity];
    std::memcpy(out, name.data(), name.size());
    out += name.size();
  }
  return out;
}

// Writes the text escaped at `out`, which has room for six bytes for each
// byte of it (the longest entity), and gives the end of what it wrote. Most
// text has nothing to escape: a block of bytes at a time is checked, and
// copied whole when none needs an entity.
char* writeEscaped(char* out, std::string_view text) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  char* const first = out;
  const char* in = begin;
  for (; end - in >= static_cast<std::ptrdiff_t>(kBlock); in += kBlock) {
    if (anySpecial(in)) {
      out = writeEach(out, in, in + kBlock);
    } else {
      std::memcpy(out, in, kBlock);
      out += kBlock;
    }
  }
  const auto rest = static_cast<std::size_t>(end - in);
  if (rest == 0) return out;
  if (text.size() < kBlock) {
    // A short text: checked at once, padded with bytes that need no entity.
    char block[kBlock] = {};
    std::memcpy(block, in, rest);
    if (anySpecial(block)) return writeEach(out, in, end);
    std::memcpy(out, in, rest);
    return out + rest;
  }
  // The bytes after the last block. While nothing needed an entity, what is
  // written is the text itself: the text's last whole block is then checked
  // and copied over the bytes written before it.
  if (out - first == in - begin && !anySpecial(end - kBlock)) {
    std::memcpy(out - (kBlock - rest), end - kBlock, kBlock);
    return out + rest;
  }
  return writeEach(out, in, end);
}

constexpr std::size_t kLongestEntity = 6;

// The length of the text escaped.
std::size_t escapedSize(std::string_view text) {
  std::size_t size = 0;
  for (const char c : text) {
    const std::uint8_t entity = kEntityOf[static_cast<unsigned char>(c)];
    size += entity == 0 ? 1 : kEntities[entity].size();
  }
  return size;
}

}  // namespace

void appendEscaped(std::string& escaped, std::string_view text) {
  const std::size_t start = escaped.size();
  escaped.resize(start + text.size() * kLongestEntity);
  const char* end = writeEscaped(escaped.data() + start, text);
  escaped.resize(static_cast<std::size_t>(end - escaped.data()));
}

MarkupWriter& MarkupWriter::text(std::string_view value) {
  // Room for the longest escape while the capacity has it; near its end, for
  // just what the text needs, so that a buffer sized for the markup does not
  // grow for room it does not use.
  std::size_t bytes = value.size() * kLongestEntity;
  if (size_ + bytes > markup_.capacity()) bytes = escapedSize(value);
  const char* end = writeEscaped(room(bytes), value);
  size_ = static_cast<std::size_t>(end - markup_.data());
  return *this;
}

void MarkupWriter::grow(std::size_t bytes) {
  // Within its capacity, the string's length runs a few pages ahead of what
  // is written: each step is filled with zeros and overwritten while it is
  // still in the cache. Past its capacity the string grows by doubling.
  constexpr std::size_t kStep = 4096;
  const std::size_t needed = size_ + bytes;
  if (needed > markup_.capacity()) {
    markup_.resize(needed);
  } else {
    markup_.resize(std::min(markup_.capacity(), std::max(needed, size_ + kStep)));
  }
}

SafeHtml isolatedPieces(std::string_view className, std::span<const std::string_view> pieces,
                        std::string_view separator) {
  std::size_t size = className.size() + 22;
  for (const std::string_view piece : pieces) size += piece.size() + separator.size() + 11;
  MarkupWriter out(pieces.empty() ? 0 : size);
  writeIsolatedPieces(out, className, pieces, separator);
  return std::move(out).finish();
}

void writeIsolatedPieces(MarkupWriter& out, std::string_view className,
                         std::span<const std::string_view> pieces, std::string_view separator) {
  if (pieces.empty()) return;
  out.fixed("<span class=\"").text(className).fixed("\">");
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out.text(separator);
    out.fixed("<bdi>").text(pieces[i]).fixed("</bdi>");
  }
  out.fixed("</span>");
}

}  // namespace vetrolog::ui
