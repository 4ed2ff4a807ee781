#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ui/app_context.h"
#include "ui/page.h"

namespace vetrolog::ui {

struct SettingsSubPage {
  std::string_view id;
  std::string_view label;
};

// The sub-pages in navigation order; the first is shown for a missing or
// unknown id.
std::span<const SettingsSubPage> settingsPages();

// The sub-page an id names, the first one when it names none.
const SettingsSubPage& settingsPageFor(const std::optional<std::string>& id);

// The settings page. For now it shows the navigation and the chosen sub-page.
class SettingsPage : public SettingsPageController {
 public:
  explicit SettingsPage(AppContext& context) : context_(context) {}

  void load(const std::optional<std::string>& id, LoadDone done) override;
  void leave() override { current_.reset(); }
  bool handle(const PageEvent& event) override;

  // The id of the sub-page shown, none when another page is shown.
  const std::optional<std::string>& current() const { return current_; }

 private:
  AppContext& context_;
  std::optional<std::string> current_;
};

}  // namespace vetrolog::ui
