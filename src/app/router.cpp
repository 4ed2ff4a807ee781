#include "app/router.h"

#include <fmt/format.h>

#include <exception>
#include <optional>
#include <utility>

#include "app/route.h"
#include "core/log.h"
#include "core/text.h"
#include "ui/elements.h"
#include "ui/notices.h"

namespace vetrolog::app {

struct Router::State {
  State(ui::View& view, std::string root, ui::DayPageController& day,
        ui::SettingsPageController& settings)
      : view(view), root(std::move(root)), day(day), settings(settings) {}

  ui::View& view;
  std::string root;
  ui::DayPageController& day;
  ui::SettingsPageController& settings;
  std::string location;
  // The location of the page on the screen: a render of another one starts
  // at the top, a render of the same one (after a collection, say) does not.
  std::optional<std::string> shownLocation;
  int sequence = 0;
  ui::Page* shown = nullptr;
  // The render whose step ran last, until the user acts or it is overtaken.
  std::optional<int> fresh;

  void fail(int number, const std::string& message) {
    core::logError(fmt::format("Rendering the page failed: {}", message));
    if (number != sequence) return;
    shown = nullptr;
    shownLocation.reset();
    fresh.reset();
    view.apply(
        ui::command::html(root, ui::noticeParagraph("Something went wrong: ", message).str()));
  }

  void finish(int number, const std::string& rendering, ui::Page& page, ui::Page& other,
              const ui::PageLoad& loaded) {
    try {
      if (loaded.error) std::rethrow_exception(loaded.error);
      if (number != sequence) return;
      if (!loaded.render) throw std::runtime_error("The page gave nothing to show.");
      other.leave();
      shown = nullptr;
      // Before the page goes in: it then arrives at the top, where the page
      // holds no place to give back.
      if (shownLocation != rendering) view.apply(ui::command::scrollToTop(root));
      shownLocation.reset();
      loaded.render(view, root);
      shownLocation = rendering;
      shown = &page;
      fresh = number;
    } catch (...) {
      fail(number, core::errorMessage(std::current_exception()));
    }
  }
};

Router::Router(ui::View& view, std::string root, ui::DayPageController& day,
               ui::SettingsPageController& settings)
    : state_(std::make_shared<State>(view, std::move(root), day, settings)) {}

Router::~Router() = default;

void Router::setLocation(std::string fragment) {
  state_->location = std::move(fragment);
}

const std::string& Router::location() const {
  return state_->location;
}

int Router::sequence() const {
  return state_->sequence;
}

void Router::render(std::function<void()> rendered) {
  State& state = *state_;
  const int number = ++state.sequence;
  state.fresh.reset();
  const Route route = parseRoute(state.location);
  const bool toSettings = route.page == Route::Page::Settings;
  ui::Page& page = toSettings ? static_cast<ui::Page&>(state.settings) : state.day;
  ui::Page& other = toSettings ? static_cast<ui::Page&>(state.day) : state.settings;

  // The controller may answer at once or later; only its first answer counts,
  // and none after the router is gone.
  auto answered = std::make_shared<bool>(false);
  ui::LoadDone done = [weak = std::weak_ptr<State>(state_), number, location = state.location,
                       &page, &other, answered,
                       rendered = std::move(rendered)](ui::PageLoad loaded) {
    if (*answered) {
      core::logError("A page answered its load twice; the second answer is ignored.");
      return;
    }
    *answered = true;
    const auto alive = weak.lock();
    if (!alive) return;
    alive->finish(number, location, page, other, loaded);
    if (rendered) rendered();
  };
  try {
    if (toSettings) {
      state.settings.load(route.settingsPage, done);
    } else {
      state.day.load(route.day, done);
    }
  } catch (...) {
    if (!*answered) done(ui::PageLoad::failed(std::current_exception()));
  }
}

bool Router::dispatch(const ui::PageEvent& event) {
  ui::Page* const page = state_->shown;
  return page && page->handle(event);
}

void Router::pageError(const std::string& message) {
  State& state = *state_;
  if (!state.fresh || *state.fresh != state.sequence) return;
  // A notice into a missing root would only bring the same error back.
  if (ui::missingElementId(message) == state.root) return;
  state.fail(*state.fresh, message);
}

void Router::userActed() {
  state_->fresh.reset();
}

}  // namespace vetrolog::app
