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
  for (;;) {
    const std::size_t special = text.find_first_of("&<>\"'");
    escaped.append(text.substr(0, special));
    if (special == std::string_view::npos) return;
    switch (text[special]) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      default:
        escaped += "&#039;";
    }
    text.remove_prefix(special + 1);
  }
}

SafeHtml isolatedPieces(std::string_view className, std::span<const std::string_view> pieces,
                        std::string_view separator) {
  if (pieces.empty()) return {};
  constexpr std::string_view kOpen = "<bdi>";
  constexpr std::string_view kClose = "</bdi>";
  std::size_t size = className.size() + 22;
  for (const std::string_view piece : pieces) {
    size += piece.size() + separator.size() + kOpen.size() + kClose.size();
  }
  std::string markup;
  markup.reserve(size);
  markup += "<span class=\"";
  appendEscaped(markup, className);
  markup += "\">";
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) appendEscaped(markup, separator);
    markup += kOpen;
    appendEscaped(markup, pieces[i]);
    markup += kClose;
  }
  markup += "</span>";
  return detail::MarkupAccess::trusted(std::move(markup));
}

}  // namespace vetrolog::ui
