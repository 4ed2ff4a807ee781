#include "ui/collect_dialog.h"

#include "ui/view.h"

namespace vetrolog::ui {

void CollectDialog::open(const std::string& day) {
  context_.view.apply(command::value("from", day));
  context_.view.apply(command::dialog("collect-dialog", true));
  open_ = true;
}

bool CollectDialog::handle(const PageEvent& event) {
  if (const auto* closed = std::get_if<DialogCloseEvent>(&event)) {
    if (closed->id != "collect-dialog") return false;
    open_ = false;
    return true;
  }
  return false;
}

}  // namespace vetrolog::ui
