#include "support/recording_view.h"

namespace vetrolog::test {

void RecordingView::afterPaint(std::function<void()> then) {
  if (holdPaints) {
    afterPaint_.push_back(std::move(then));
  } else {
    then();
  }
}

void RecordingView::paint() {
  std::vector<std::function<void()>> waiting;
  waiting.swap(afterPaint_);
  for (const std::function<void()>& then : waiting) then();
}

std::vector<core::Json> RecordingView::ofType(std::string_view type) const {
  std::vector<core::Json> found;
  for (const core::Json& command : commands_) {
    if (command.value("type", "") == type) found.push_back(command);
  }
  return found;
}

std::vector<std::string> RecordingView::htmlHistory(std::string_view id) const {
  std::vector<std::string> markup;
  for (const core::Json& command : ofType("html")) {
    if (command.value("id", "") == id) markup.push_back(command.value("html", ""));
  }
  return markup;
}

std::optional<std::string> RecordingView::html(std::string_view id) const {
  const auto history = htmlHistory(id);
  if (history.empty()) return std::nullopt;
  return history.back();
}

}  // namespace vetrolog::test
