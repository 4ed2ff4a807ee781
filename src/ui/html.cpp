#include "ui/html.h"

namespace vetrolog::ui {

std::string escapeHtml(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  // Most text has nothing to escape: copy the runs between the special
  // characters whole.
  for (;;) {
    const std::size_t special = text.find_first_of("&<>\"'");
    escaped.append(text.substr(0, special));
    if (special == std::string_view::npos) return escaped;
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

}  // namespace vetrolog::ui
