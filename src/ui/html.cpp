#include "ui/html.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace vetrolog::ui {

std::string escapeHtml(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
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

// Whether any of the eight bytes is one that needs an entity (a test on the
// whole word that never misses one).
bool anySpecial(std::uint64_t bytes) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const auto has = [&](unsigned char c) {
    const std::uint64_t x = bytes ^ (kOnes * c);
    return ((x - kOnes) & ~x & kHighs) != 0;
  };
  return has('&') || has('<') || has('>') || has('"') || has('\'');
}

}  // namespace

void appendEscaped(std::string& escaped, std::string_view text) {
  // Most text has nothing to escape: skip eight bytes at a time, and copy the
  // runs between the special characters whole.
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (i + 8 <= text.size()) {
      std::uint64_t bytes = 0;
      std::memcpy(&bytes, text.data() + i, sizeof bytes);
      if (!anySpecial(bytes)) {
        i += 8;
        continue;
      }
    }
    const std::size_t end = std::min(i + 8, text.size());
    for (; i < end; ++i) {
      const std::uint8_t entity = kEntityOf[static_cast<unsigned char>(text[i])];
      if (entity == 0) continue;
      escaped.append(text.data() + run, i - run);
      escaped.append(kEntities[entity]);
      run = i + 1;
    }
  }
  escaped.append(text.data() + run, text.size() - run);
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
