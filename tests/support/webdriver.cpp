#include "support/webdriver.h"

#include <glib.h>
#include <httplib.h>

#include <future>
#include <stdexcept>
#include <thread>
#include <utility>

namespace vetrolog::test {
namespace {

// The W3C name of the key that holds an element reference.
constexpr const char* ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf";

bool truthy(const core::Json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  if (value.is_string()) return !value.get<std::string>().empty();
  return true;
}

}  // namespace

WebDriverServer::WebDriverServer(const EnvironmentChanges& environment)
    : environment_(environment) {
  start();
}

void WebDriverServer::restart() {
  process_.reset();
  start();
}

void WebDriverServer::start() {
  const EnvironmentChanges& environment = environment_;
  // Another program may take the port between the probe and the start: try again then.
  for (int attempt = 0; attempt < 3 && !process_; ++attempt) {
    port_ = freeLocalPort();
    auto process = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/WebKitWebDriver", "--port=" + std::to_string(port_)},
        environment);
    httplib::Client probe("127.0.0.1", port_);
    probe.set_connection_timeout(0, 200'000);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline && !process->waitForExit({})) {
      if (const auto status = probe.Get("/status"); status && status->status == 200) {
        process_ = std::move(process);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  if (!process_) throw std::runtime_error("WebKitWebDriver did not start");
}

WebDriverServer::~WebDriverServer() = default;

std::string WebDriverServer::log() const {
  return process_->standardOutput() + process_->standardError();
}

WebDriverSession::WebDriverSession(WebDriverServer& server, const std::string& binary,
                                   const std::vector<std::string>& arguments)
    : server_(server) {
  const core::Json capabilities = {
      {"capabilities",
       {{"alwaysMatch",
         {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", arguments}}}}}}}};
  // What the program says when the inspector port the driver picked was taken
  // meanwhile; the session then never comes up.
  constexpr std::string_view kPortTaken = "Failed to start remote inspector server";
  for (int attempt = 1;; ++attempt) {
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server.port());
    client_->set_read_timeout(60, 0);
    client_->set_write_timeout(60, 0);
    std::future<core::Json> created =
        std::async(std::launch::async, [&] { return call("POST", "/session", capabilities); });
    bool portTaken = false;
    while (created.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      if (server.log().find(kPortTaken) != std::string::npos) {
        portTaken = true;
        break;
      }
    }
    if (portTaken && attempt < 3) {
      // Ending the server ends the request and the program it started.
      server.restart();
      created.wait();
      continue;
    }
    try {
      id_ = created.get().at("sessionId").get<std::string>();
      return;
    } catch (const std::exception& error) {
      // What the driver saw of the program's start says why it did not come up.
      throw std::runtime_error(std::string(error.what()) + "\nWebKitWebDriver said:\n" +
                               server.log());
    }
  }
}

WebDriverSession::~WebDriverSession() {
  try {
    end();
  } catch (...) {
    // The program may already be gone; the server ends with the test.
  }
}

void WebDriverSession::end() {
  if (id_.empty()) return;
  const std::string id = std::exchange(id_, "");
  call("DELETE", "/session/" + id);
}

core::Json WebDriverSession::call(const std::string& method, const std::string& path,
                                  const core::Json& body) {
  httplib::Result result =
      method == "GET" ? client_->Get(path.c_str())
      : method == "DELETE"
          ? client_->Delete(path.c_str())
          : client_->Post(path.c_str(), body.is_null() ? "{}" : body.dump(), "application/json");
  if (!result) {
    throw std::runtime_error("WebDriver " + method + " " + path + ": " +
                             httplib::to_string(result.error()));
  }
  const core::Json answer = core::Json::parse(result->body, nullptr, false);
  if (answer.is_discarded()) {
    throw std::runtime_error("WebDriver " + path + " answered " + std::to_string(result->status) +
                             ": " + result->body);
  }
  const core::Json value = answer.value("value", core::Json());
  if (result->status != 200) {
    const std::string error = value.value("error", std::string());
    std::string what =
        "WebDriver " + path + ": " + error + ": " + value.value("message", std::string());
    // The driver says no more when it lost the program; the program's own
    // last words are in the driver's output.
    if (error == "unknown error") {
      const std::string log = server_.log();
      constexpr std::size_t kTail = 4000;
      what += "\nWebKitWebDriver said, at its end:\n" +
              (log.size() > kTail ? log.substr(log.size() - kTail) : log);
    }
    throw std::runtime_error(what);
  }
  return value;
}

std::string WebDriverSession::findElement(const std::string& cssSelector) {
  return call("POST", "/session/" + id_ + "/element",
              {{"using", "css selector"}, {"value", cssSelector}})
      .at(ELEMENT_KEY)
      .get<std::string>();
}

std::vector<std::string> WebDriverSession::findElements(const std::string& cssSelector) {
  std::vector<std::string> elements;
  for (const auto& found : call("POST", "/session/" + id_ + "/elements",
                                {{"using", "css selector"}, {"value", cssSelector}})) {
    elements.push_back(found.at(ELEMENT_KEY).get<std::string>());
  }
  return elements;
}

void WebDriverSession::click(const std::string& element) {
  call("POST", "/session/" + id_ + "/element/" + element + "/click", core::Json::object());
}

std::string WebDriverSession::text(const std::string& element) {
  return call("GET", "/session/" + id_ + "/element/" + element + "/text").get<std::string>();
}

void WebDriverSession::sendKeys(const std::string& element, const std::string& keys) {
  call("POST", "/session/" + id_ + "/element/" + element + "/value", {{"text", keys}});
}

core::Json WebDriverSession::execute(const std::string& script, const core::Json& arguments) {
  return call("POST", "/session/" + id_ + "/execute/sync",
              {{"script", script}, {"args", arguments}});
}

core::Json WebDriverSession::executeAsync(const std::string& script, const core::Json& arguments) {
  return call("POST", "/session/" + id_ + "/execute/async",
              {{"script", script}, {"args", arguments}});
}

core::Json WebDriverSession::waitFor(const std::string& script, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string lastError;
  for (;;) {
    // A page that is loading answers with errors for a moment.
    try {
      core::Json value = execute(script);
      if (truthy(value)) return value;
    } catch (const std::runtime_error& error) {
      lastError = error.what();
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      throw std::runtime_error("timed out waiting for: " + script +
                               (lastError.empty() ? "" : " (last error: " + lastError + ")"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void WebDriverSession::waitFrames(int frames) {
  executeAsync(R"(
    let [frames, done] = arguments;
    const next = () => (frames-- > 0 ? requestAnimationFrame(next) : done());
    next();
  )",
               core::Json::array({frames}));
}

void WebDriverSession::watchFramesShowing(const std::string& selector) {
  execute(R"(
    const selector = arguments[0];
    window.__framesShowing = [0, 0];
    const watch = () => {
      window.__framesShowing[1] += 1;
      const shown = [...document.querySelectorAll(selector)].some((node) => {
        const box = node.getBoundingClientRect();
        return box.bottom > 0 && box.top < innerHeight;
      });
      if (shown) window.__framesShowing[0] += 1;
      requestAnimationFrame(watch);
    };
    requestAnimationFrame(watch);
  )",
          core::Json::array({selector}));
}

core::Json WebDriverSession::framesShowing() {
  return execute("return window.__framesShowing;");
}

void WebDriverSession::drag(int x, int y, int toX, int toY, std::chrono::milliseconds duration) {
  const core::Json moves = core::Json::array({
      {{"type", "pointerMove"}, {"x", x}, {"y", y}, {"origin", "viewport"}, {"duration", 0}},
      {{"type", "pointerDown"}, {"button", 0}},
      {{"type", "pointerMove"},
       {"x", toX},
       {"y", toY},
       {"origin", "viewport"},
       {"duration", duration.count()}},
      {{"type", "pointerUp"}, {"button", 0}},
  });
  call("POST", "/session/" + id_ + "/actions",
       {{"actions", core::Json::array({{{"type", "pointer"},
                                        {"id", "mouse"},
                                        {"parameters", {{"pointerType", "mouse"}}},
                                        {"actions", moves}}})}});
}

void WebDriverSession::pressKeys(const std::vector<std::string>& heldTogether) {
  core::Json keys = core::Json::array();
  for (const std::string& key : heldTogether) keys.push_back({{"type", "keyDown"}, {"value", key}});
  for (auto key = heldTogether.rbegin(); key != heldTogether.rend(); ++key) {
    keys.push_back({{"type", "keyUp"}, {"value", *key}});
  }
  call(
      "POST", "/session/" + id_ + "/actions",
      {{"actions", core::Json::array({{{"type", "key"}, {"id", "keyboard"}, {"actions", keys}}})}});
}

void WebDriverSession::back() {
  call("POST", "/session/" + id_ + "/back", core::Json::object());
}

void WebDriverSession::forward() {
  call("POST", "/session/" + id_ + "/forward", core::Json::object());
}

std::string WebDriverSession::title() {
  return call("GET", "/session/" + id_ + "/title").get<std::string>();
}

std::string WebDriverSession::url() {
  return call("GET", "/session/" + id_ + "/url").get<std::string>();
}

core::Json WebDriverSession::windowRect() {
  return call("GET", "/session/" + id_ + "/window/rect");
}

core::Json WebDriverSession::setWindowRect(int width, int height) {
  return call("POST", "/session/" + id_ + "/window/rect", {{"width", width}, {"height", height}});
}

std::string WebDriverSession::screenshot() {
  const std::string encoded = call("GET", "/session/" + id_ + "/screenshot").get<std::string>();
  gsize size = 0;
  guchar* bytes = g_base64_decode(encoded.c_str(), &size);
  std::string png(reinterpret_cast<const char*>(bytes), size);
  g_free(bytes);
  return png;
}

}  // namespace vetrolog::test
