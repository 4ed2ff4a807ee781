#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ui/page.h"
#include "ui/page_event.h"
#include "ui/view.h"

namespace vetrolog::app {

// Renders the page named by the location fragment into the root element.
// Renders may overlap while a page loads: the last one started wins, and the
// results and failures of older ones are dropped unseen.
class Router {
 public:
  Router(ui::View& view, std::string root, ui::DayPageController& day,
         ui::SettingsPageController& settings);
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;
  ~Router();

  // The location fragment that render() shows.
  void setLocation(std::string fragment);
  const std::string& location() const;

  // Renders the current location. Never throws: a failure of the newest
  // render becomes the notice "Something went wrong: {message}" in the root.
  // `rendered` (may be empty) is called once this render is over, whether it
  // was shown, failed or was overtaken.
  void render(std::function<void()> rendered = {});

  // Hands a user event to the page shown; false when no page took it.
  bool dispatch(const ui::PageEvent& event);

  // An error the page reported. When it follows the latest render with no
  // user event in between, it is taken as that render's failure (a command of
  // the render named an element that is not there) and shown like one.
  void pageError(const std::string& message);
  // The user did something: later page errors no longer belong to a render.
  void userActed();

  // How many renders have started.
  int sequence() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vetrolog::app
