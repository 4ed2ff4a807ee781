#include "ui/notices.h"

namespace vetrolog::ui {

void showToast(View& view, const std::string& message, bool info) {
  view.apply(command::toast(message, info));
}

SafeHtml noticeParagraph(std::string_view prefix, std::string_view message) {
  return html("<p class=\"notice\">{}{}</p>", prefix, message);
}

}  // namespace vetrolog::ui
