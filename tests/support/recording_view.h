#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "ui/view.h"

namespace vetrolog::test {

// A view that keeps every command it receives, for tests to read back.
class RecordingView : public ui::View {
 public:
  void apply(const core::Json& command) override { commands_.push_back(command); }
  // At once, or, while paints are held, on the next paint().
  void afterPaint(std::function<void()> then) override;

  // Like a page that has not drawn its frame yet: work waiting for a paint
  // waits until paint().
  bool holdPaints = false;
  void paint();

  const std::vector<core::Json>& commands() const { return commands_; }
  // The commands of one type, in order.
  std::vector<core::Json> ofType(std::string_view type) const;
  // The markup that the latest "html" command put into #id; none when no
  // command filled it.
  std::optional<std::string> html(std::string_view id) const;
  // Every markup put into #id, in order.
  std::vector<std::string> htmlHistory(std::string_view id) const;
  void clear() { commands_.clear(); }

 private:
  std::vector<core::Json> commands_;
  std::vector<std::function<void()>> afterPaint_;
};

}  // namespace vetrolog::test
