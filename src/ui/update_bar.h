#pragma once

#include <functional>
#include <optional>
#include <string>

#include "ui/html.h"
#include "ui/page_event.h"
#include "ui/view.h"
#include "update/update_manager.h"

namespace vetrolog::ui {

// The markup of the update bar for a state that holds an update: what is
// offered, the status unless it is plain "available", the release notes
// under "What's new", and "Later" and "Update and restart" (or "Try again")
// while it can be installed.
SafeHtml updateBarMarkup(const update::UpdateState& state);

// The bar at the top of the window (#update-bar), attached to the manager: it
// is drawn again for every state and shown only while the state holds an
// update that the user has not put off with "Later". The put-off version
// lasts as long as the bar.
class UpdateBar : public PageEventHandler {
 public:
  UpdateBar(View& view, update::UpdateManager& manager);
  UpdateBar(const UpdateBar&) = delete;
  UpdateBar& operator=(const UpdateBar&) = delete;
  ~UpdateBar();

  // The bar's buttons: "later" and "install".
  bool handle(const PageEvent& event) override;

 private:
  void render(const update::UpdateState& state);

  View& view_;
  update::UpdateManager& manager_;
  std::optional<std::string> putOff_;
  std::function<void()> detach_;
};

}  // namespace vetrolog::ui
