#pragma once

#include <string>

#include "ui/app_context.h"
#include "ui/page_event.h"

namespace vetrolog::ui {

// The "Collect activity" dialog of the day page.
class CollectDialog : public PageEventHandler {
 public:
  explicit CollectDialog(AppContext& context) : context_(context) {}

  // Opens the dialog with `day` ("yyyy-MM-dd", the day shown) as its default.
  void open(const std::string& day);
  bool isOpen() const { return open_; }
  bool handle(const PageEvent& event) override;

 private:
  AppContext& context_;
  bool open_ = false;
};

}  // namespace vetrolog::ui
