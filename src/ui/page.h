#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "ui/page_event.h"
#include "ui/view.h"

namespace vetrolog::ui {

// Fills the root element `root` of the view with a loaded page and wires its
// controls. Runs on the event loop; may throw, which the router shows as its
// error notice.
using RenderStep = std::function<void(View& view, const std::string& root)>;

// The outcome of loading a page: an error, or the step that shows it.
struct PageLoad {
  std::exception_ptr error;
  RenderStep render;

  static PageLoad failed(std::exception_ptr error) { return {std::move(error), {}}; }
  static PageLoad ready(RenderStep render) { return {nullptr, std::move(render)}; }
};

using LoadDone = std::function<void(PageLoad)>;

// A page controller that the router shows. Its load() gathers what the page
// needs and calls `done` exactly once on the event loop, at once or later.
// While the page is shown it receives the page events; leave() tells it that
// the other page is shown instead.
class Page : public PageEventHandler {
 public:
  virtual void leave() = 0;
};

// The values of a day route "#/?date=…&month=…&highlighted=1".
struct DayRoute {
  std::optional<std::string> date;
  std::optional<std::string> month;
  bool highlighted = false;
  // Set, the view of that ticket key across all days instead of a day.
  std::optional<std::string> ticket = std::nullopt;

  bool operator==(const DayRoute&) const = default;
};

class DayPageController : public Page {
 public:
  virtual void load(const DayRoute& route, LoadDone done) = 0;
};

class SettingsPageController : public Page {
 public:
  // `id` is the sub-page asked for, none when the route names none.
  virtual void load(const std::optional<std::string>& id, LoadDone done) = 0;
};

}  // namespace vetrolog::ui
