#pragma once

#include <memory>
#include <string>

#include "app/platform.h"

namespace vetrolog::app {

// The application core as the shell sees it: created once with the platform
// services, then fed every message the page sends. The "ready" message runs
// start-up.
class Application {
 public:
  explicit Application(Platform platform);
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;
  ~Application();

  // A raw message from the page; malformed or unknown ones are logged and dropped.
  void onPageMessage(const std::string& message);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vetrolog::app
