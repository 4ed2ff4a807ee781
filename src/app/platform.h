#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/event_loop.h"
#include "core/http_transport.h"
#include "store/secret_store.h"
#include "ui/view.h"
#include "update/updater.h"

namespace vetrolog::app {

// The services the shell gives the core. Everything here is a real platform
// service in the program and a fake or local server in tests.
struct Platform {
  core::EventLoop* loop = nullptr;
  ui::View* view = nullptr;
  core::Transport transport;
  std::shared_ptr<store::SecretStore> secrets;
  // Opens mailto:, tel:, http: and https: links with the system's handler;
  // throws std::runtime_error for any other scheme.
  std::function<void(const std::string& url)> openUrl;
  // Shows the file's folder in the file manager with the file selected.
  std::function<void(const std::filesystem::path& file)> revealInFolder;
  // Puts text on the desktop clipboard; throws std::runtime_error when it
  // cannot, and the page copies by itself.
  std::function<void(const std::string& text)> copyToClipboard;
  // Re-executes the program; does not return.
  std::function<void()> restartApp;
  // Checks for, verifies and installs updates; none leaves update checks out.
  std::shared_ptr<update::Updater> updater;
  // $XDG_CONFIG_HOME (else ~/.config) joined with com.vetrolog.desktop.
  std::filesystem::path configDir;
  std::string version = "2.4.0";
};

}  // namespace vetrolog::app
