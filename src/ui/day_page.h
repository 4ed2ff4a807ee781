#pragma once

#include <optional>
#include <string>

#include "ui/app_context.h"
#include "ui/page.h"

namespace vetrolog::ui {

// The main page: one day. For now it shows the day asked for (today, in UTC,
// when the route names no valid "yyyy-MM-dd" date) with the way to the settings.
class DayPage : public DayPageController {
 public:
  explicit DayPage(AppContext& context) : context_(context) {}

  void load(const DayRoute& route, LoadDone done) override;
  void leave() override { current_ = false; }
  bool handle(const PageEvent& event) override;

  // Whether the day page is the page shown.
  bool current() const { return current_; }

 private:
  AppContext& context_;
  bool current_ = false;
};

}  // namespace vetrolog::ui
