#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/recording_view.h"

namespace vetrolog::test {

// What the page shows of one element after the recorded commands: the latest
// markup of the root, with the later commands that address the element laid
// over it. Enough for pages that fill the root and then update single
// elements by id (html, attr, class).
class ShownPage {
 public:
  ShownPage(const RecordingView& view, std::string root = "app")
      : view_(view), root_(std::move(root)) {}

  // The element's text without tags, entities decoded; none when the page
  // does not show it.
  std::optional<std::string> text(std::string_view id) const;
  // The element's markup inside its tags.
  std::optional<std::string> inner(std::string_view id) const;
  // The value of one of its attributes, none when it has none.
  std::optional<std::string> attribute(std::string_view id, std::string_view name) const;
  bool hasClass(std::string_view id, std::string_view name) const;
  // The root's latest markup.
  std::string markup() const;

 private:
  // Index of the latest html command for the root; the commands after it.
  std::size_t lastRender() const;

  const RecordingView& view_;
  std::string root_;
};

// Text without tags, with the five entities decoded.
std::string textOfMarkup(std::string_view markup);

}  // namespace vetrolog::test
