#include "app/router.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/recording_view.h"
#include "support/virtual_loop.h"
#include "ui/html.h"

namespace vetrolog::app {
namespace {

using namespace std::chrono_literals;

// A page whose load answers after a delay on the virtual loop, with the
// page's markup or with a failure.
struct SlowPage {
  explicit SlowPage(test::VirtualLoop& loop) : loop(loop) {}

  test::VirtualLoop& loop;
  std::chrono::milliseconds delay = 0ms;
  std::string failure;  // non-empty: the load fails with it
  int leaves = 0;
  std::vector<std::string> handled;

  void answer(const std::string& shown, ui::LoadDone done) {
    const std::string failWith = failure;
    loop.startTimer(delay, [shown, failWith, done] {
      if (!failWith.empty()) {
        done(ui::PageLoad::failed(std::make_exception_ptr(std::runtime_error(failWith))));
        return;
      }
      done(ui::PageLoad::ready([shown](ui::View& view, const std::string& root) {
        view.apply(ui::command::html(root, ui::html("<h1>{}</h1>", shown).str()));
      }));
    });
  }
};

struct FakeDay : ui::DayPageController, SlowPage {
  explicit FakeDay(test::VirtualLoop& loop) : SlowPage(loop) {}
  std::vector<ui::DayRoute> loads;
  void load(const ui::DayRoute& route, ui::LoadDone done) override {
    loads.push_back(route);
    answer("day " + route.date.value_or("none"), std::move(done));
  }
  void leave() override { ++leaves; }
  bool handle(const ui::PageEvent& event) override {
    if (!std::holds_alternative<ui::KeyEvent>(event)) return false;
    handled.push_back(std::get<ui::KeyEvent>(event).key);
    return true;
  }
};

struct FakeSettings : ui::SettingsPageController, SlowPage {
  explicit FakeSettings(test::VirtualLoop& loop) : SlowPage(loop) {}
  void load(const std::optional<std::string>& id, ui::LoadDone done) override {
    answer("settings " + id.value_or("none"), std::move(done));
  }
  void leave() override { ++leaves; }
  bool handle(const ui::PageEvent&) override { return false; }
};

struct RouterTest : ::testing::Test {
  test::VirtualLoop loop;
  test::RecordingView view;
  FakeDay day{loop};
  FakeSettings settings{loop};
  Router router{view, "app", day, settings};

  void go(const std::string& fragment, std::function<void()> rendered = {}) {
    router.setLocation(fragment);
    router.render(std::move(rendered));
  }
};

TEST_F(RouterTest, OnlyTheNewestOfOverlappingRendersIsShown) {
  day.delay = 300ms;
  go("#/?date=2024-05-01");
  day.delay = 100ms;
  go("#/?date=2024-05-02");
  int finished = 0;
  day.delay = 200ms;
  go("#/?date=2024-05-03", [&] { ++finished; });

  loop.advance(150ms);  // the second answers first: overtaken
  EXPECT_TRUE(view.commands().empty());
  loop.advance(100ms);  // the newest
  EXPECT_EQ(view.htmlHistory("app"), std::vector<std::string>{"<h1>day 2024-05-03</h1>"});
  EXPECT_EQ(finished, 1);
  loop.advance(100ms);  // the first arrives last and is dropped as well
  EXPECT_EQ(view.htmlHistory("app"), std::vector<std::string>{"<h1>day 2024-05-03</h1>"});
  EXPECT_EQ(router.sequence(), 3);
}

TEST_F(RouterTest, AnotherPageStartsAtTheTopAndTheSamePageShownAgainKeepsItsPlace) {
  const auto scrollsToTop = [&] {
    int n = 0;
    for (const core::Json& command : view.ofType("scroll")) n += command["to"] == "top" ? 1 : 0;
    return n;
  };
  struct Step {
    std::string fragment;
    int scrolls;  // to the top, so far
  };
  const std::vector<Step> steps{{"#/?date=2024-05-01", 1},
                                // Shown again after a collection: the reader stays put.
                                {"#/?date=2024-05-01", 1},
                                {"#/?date=2024-05-02", 2},
                                {"#/?date=2024-05-02&highlighted=1", 3},
                                {"#/settings/github", 4},
                                {"#/settings/github", 4},
                                {"#/?date=2024-05-02", 5}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.fragment);
    go(step.fragment);
    loop.advance(1ms);
    EXPECT_EQ(scrollsToTop(), step.scrolls);
  }
  // Just before the page's markup, so that the page arrives at the top and
  // holds no place of the page it replaces.
  const std::vector<core::Json>& commands = view.commands();
  const auto scroll = std::find_if(commands.rbegin(), commands.rend(), [](const core::Json& c) {
    return c["type"] == "scroll" && c["to"] == "top";
  });
  ASSERT_NE(scroll, commands.rend());
  ASSERT_NE(scroll, commands.rbegin());
  EXPECT_EQ((*scroll)["id"], "app");
  const core::Json& next = *std::prev(scroll);
  EXPECT_EQ(next["type"], "html");
  EXPECT_EQ(next["id"], "app");
}

TEST_F(RouterTest, AnOvertakenFailureShowsNothing) {
  day.delay = 200ms;
  day.failure = "database is locked";
  go("#/");
  settings.delay = 10ms;
  go("#/settings/jira");
  loop.advance(1s);
  EXPECT_EQ(view.htmlHistory("app"), std::vector<std::string>{"<h1>settings jira</h1>"});
  EXPECT_EQ(day.leaves, 1);
  EXPECT_EQ(settings.leaves, 0);
}

TEST_F(RouterTest, AFailureOfTheNewestRenderBecomesTheEscapedNotice) {
  day.failure = "no such table: <events> & 'more'";
  go("#/");
  loop.advance(0ms);
  EXPECT_EQ(view.html("app"),
            "<p class=\"notice\">Something went wrong: no such table: &lt;events&gt; &amp; "
            "&#039;more&#039;</p>");

  // The next route change tries again.
  day.failure.clear();
  go("#/?date=2024-05-01");
  loop.advance(0ms);
  EXPECT_EQ(view.html("app"), "<h1>day 2024-05-01</h1>");
}

TEST_F(RouterTest, ThrowingLoadsAndRenderStepsBecomeTheNotice) {
  struct Throwing : ui::SettingsPageController {
    bool throwInStep = false;
    void load(const std::optional<std::string>&, ui::LoadDone done) override {
      if (!throwInStep) throw std::runtime_error("load broke");
      done(ui::PageLoad::ready([](ui::View&, const std::string&) {
        throw std::runtime_error("#job-status is missing from the page");
      }));
    }
    void leave() override {}
    bool handle(const ui::PageEvent&) override { return false; }
  } throwing;
  Router own(view, "app", day, throwing);
  own.setLocation("#/settings");
  own.render();
  EXPECT_EQ(view.html("app"), "<p class=\"notice\">Something went wrong: load broke</p>");
  throwing.throwInStep = true;
  own.render();
  EXPECT_EQ(view.html("app"),
            "<p class=\"notice\">Something went wrong: #job-status is missing from the page</p>");
}

TEST_F(RouterTest, EventsGoToThePageShown) {
  const ui::PageEvent left = ui::KeyEvent{"ArrowLeft", "body"};
  EXPECT_FALSE(router.dispatch(left));  // nothing shown yet
  go("#/");
  loop.advance(0ms);
  EXPECT_TRUE(router.dispatch(left));
  EXPECT_EQ(day.handled, std::vector<std::string>{"ArrowLeft"});

  go("#/settings");
  loop.advance(0ms);
  EXPECT_FALSE(router.dispatch(left));
  EXPECT_EQ(day.handled.size(), 1U);
}

TEST_F(RouterTest, APageErrorRightAfterARenderCountsAsItsFailure) {
  go("#/");
  loop.advance(0ms);
  router.pageError("#app is missing from the page");  // a notice could not land either
  EXPECT_EQ(view.htmlHistory("app").size(), 1U);
  router.pageError("#job-status is missing from the page");
  EXPECT_EQ(view.html("app"),
            "<p class=\"notice\">Something went wrong: #job-status is missing from the page</p>");
  // Once shown, later errors are only logged.
  router.pageError("#other is missing from the page");
  EXPECT_EQ(view.htmlHistory("app").size(), 2U);

  go("#/");
  loop.advance(0ms);
  router.userActed();
  router.pageError("#toast is missing from the page");
  EXPECT_EQ(view.html("app"), "<h1>day none</h1>");
}

TEST_F(RouterTest, ARouterGoneBeforeTheAnswerIgnoresIt) {
  day.delay = 100ms;
  int finished = 0;
  {
    Router shortLived(view, "app", day, settings);
    shortLived.setLocation("#/");
    shortLived.render([&] { ++finished; });
  }
  loop.advance(1s);
  EXPECT_TRUE(view.commands().empty());
  EXPECT_EQ(finished, 0);
}

}  // namespace
}  // namespace vetrolog::app
