#include "ui/html.h"

namespace vetrolog::ui {

std::string escapeHtml(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  appendEscaped(escaped, text);
  return escaped;
}

void appendEscaped(std::string& escaped, std::string_view text) {
  // Most text has nothing to escape: copy the runs between the special
  // characters whole.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string_view entity;
    switch (text[i]) {
      case '&':
        entity = "&amp;";
        break;
      case '<':
        entity = "&lt;";
        break;
      case '>':
        entity = "&gt;";
        break;
      case '"':
        entity = "&quot;";
        break;
      case '\'':
        entity = "&#039;";
        break;
      default:
        continue;
    }
    escaped.append(text.substr(run, i - run));
    escaped.append(entity);
    run = i + 1;
  }
  escaped.append(text.substr(run));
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
