#include "shell/file_manager.h"

#include <gio/gio.h>

#include <stdexcept>
#include <string>

#include "core/log.h"
#include "shell/glib_ptr.h"
#include "shell/rendering_mode.h"

namespace vetrolog::shell {
namespace {

// A file manager answers at once; a longer wait would freeze the window.
constexpr int SHOW_ITEMS_TIMEOUT_MS = 3000;

std::string fileUri(const std::filesystem::path& path) {
  ErrorSlot error;
  const GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, error.out()));
  if (!uri) throw std::runtime_error("Cannot show " + path.string() + ": " + error.message());
  return uri.get();
}

bool showItems(const std::string& uri, std::string& failure) {
  ErrorSlot error;
  const GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus) {
    failure = error.message();
    return false;
  }
  const char* uris[] = {uri.c_str(), nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, SHOW_ITEMS_TIMEOUT_MS, nullptr, error.out());
  if (!reply) {
    failure = error.message();
    return false;
  }
  g_variant_unref(reply);
  return true;
}

}  // namespace

void revealInFolder(const std::filesystem::path& file) {
  if (!file.is_absolute()) {
    throw std::runtime_error("Cannot show " + file.string() + ": the path is not absolute");
  }
  std::string failure;
  if (showItems(fileUri(file), failure)) return;
  core::logInfo("No file manager service (" + failure + "), opening the folder instead");

  ErrorSlot error;
  const std::string folder = fileUri(file.parent_path());
  if (!g_app_info_launch_default_for_uri(folder.c_str(), launchContextForOthers().get(),
                                         error.out())) {
    throw std::runtime_error("Could not show the folder " + file.parent_path().string() + ": " +
                             error.message());
  }
}

}  // namespace vetrolog::shell
