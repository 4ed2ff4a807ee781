#include "ui/notices.h"

namespace vetrolog::ui {

void showToast(View& view, const std::string& message, bool info) {
  view.apply(command::toast(message, info));
}

SafeHtml noticeParagraph(std::string_view prefix, std::string_view message) {
  return html("<p class=\"notice\">{}{}</p>", prefix, message);
}

SafeHtml upgradingParagraph() {
  return html("<p class=\"notice\" role=\"status\">{}</p>",
              "Updating the database for this version of Vetrolog. This happens once and can "
              "take a minute on a long history.");
}

}  // namespace vetrolog::ui
