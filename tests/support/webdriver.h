#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "support/app_process.h"

namespace httplib {
class Client;
}

namespace vetrolog::test {

// A WebKitWebDriver server on a free local port. The environment changes go to
// the server and from it to every program it starts.
class WebDriverServer {
 public:
  explicit WebDriverServer(const EnvironmentChanges& environment = {});
  WebDriverServer(const WebDriverServer&) = delete;
  WebDriverServer& operator=(const WebDriverServer&) = delete;
  ~WebDriverServer();

  int port() const { return port_; }
  pid_t pid() const { return process_->pid(); }
  std::string log() const;
  // Stops the server and what it started, and starts it again on a new port.
  void restart();

 private:
  void start();

  EnvironmentChanges environment_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

// One W3C WebDriver session that runs `binary` with `arguments` as its browser.
// Ending the session closes the program's window.
class WebDriverSession {
 public:
  // When the program cannot open its inspector port (another program took
  // the port the driver picked), the server is restarted and the session
  // tried again.
  WebDriverSession(WebDriverServer& server, const std::string& binary,
                   const std::vector<std::string>& arguments = {"--automation"});
  WebDriverSession(const WebDriverSession&) = delete;
  WebDriverSession& operator=(const WebDriverSession&) = delete;
  ~WebDriverSession();

  // Element references; findElement throws when nothing matches.
  std::string findElement(const std::string& cssSelector);
  std::vector<std::string> findElements(const std::string& cssSelector);
  void click(const std::string& element);
  std::string text(const std::string& element);
  void sendKeys(const std::string& element, const std::string& keys);

  // Runs a function body in the page with `arguments`; gives its return value.
  core::Json execute(const std::string& script, const core::Json& arguments = core::Json::array());
  // The same for a body that ends by calling its last argument with the result.
  core::Json executeAsync(const std::string& script,
                          const core::Json& arguments = core::Json::array());
  // Runs `script` until it returns a value other than null, false, 0 or ""
  // and gives that value; errors meanwhile count as not yet; throws after
  // `timeout`.
  core::Json waitFor(const std::string& script,
                     std::chrono::milliseconds timeout = std::chrono::seconds(15));

  // Waits until the page has drawn `frames` more frames.
  void waitFrames(int frames);
  // From the next frame on, counts the frames and those of them that show an
  // element of `selector` in the window; framesShowing() answers [showing,
  // all]. A frame callback runs after the frame's scrolling, before the frame
  // is drawn.
  void watchFramesShowing(const std::string& selector);
  core::Json framesShowing();

  // Presses the left mouse button at (x, y) of the window's viewport, moves
  // it to (toX, toY) in `duration` and lets go, as a hand on a mouse does.
  void drag(int x, int y, int toX, int toY,
            std::chrono::milliseconds duration = std::chrono::milliseconds(100));

  // Presses and lets go of the keys in turn at whatever has the keyboard, as
  // a hand on a keyboard does (no element is focused or scrolled to first).
  // Keys held together are pressed down first, then let go: {"\ue008", "\ue004"}
  // for Shift+Tab.
  void pressKeys(const std::vector<std::string>& heldTogether);

  // The window's history, as the Back and Forward of its context menu go.
  void back();
  void forward();

  std::string title();
  std::string url();
  core::Json windowRect();
  core::Json setWindowRect(int width, int height);
  // The page as PNG bytes.
  std::string screenshot();

  // Ends the session now (the destructor does it otherwise).
  void end();

 private:
  core::Json call(const std::string& method, const std::string& path,
                  const core::Json& body = nullptr);

  WebDriverServer& server_;
  std::unique_ptr<httplib::Client> client_;
  std::string id_;
};

}  // namespace vetrolog::test
