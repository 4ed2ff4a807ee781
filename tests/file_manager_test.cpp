#include "shell/file_manager.h"

#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/child_process.h"
#include "support/failure.h"
#include "support/temp_dir.h"

namespace vetrolog::shell {
namespace {

constexpr const char* INTERFACE_XML = R"(
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" name="uris" direction="in"/>
      <arg type="s" name="startup_id" direction="in"/>
    </method>
  </interface>
</node>)";

// A file manager on the test session's bus, answering on a thread of its own.
class FakeFileManager {
 public:
  // Throws within seconds when there is no session bus or the name cannot be
  // owned, instead of waiting for an answer that never comes.
  FakeFileManager() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    auto ready = owned_.get_future();
    thread_ = std::thread([this] { serve(owned_); });
    const bool answered = ready.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!answered || !ready.get()) {
      stop();
      throw std::runtime_error(
          "could not own org.freedesktop.FileManager1 on the session bus" +
          (failure_.empty() ? std::string(answered ? "" : " within 5 s") : ": " + failure_) +
          " (run the tests through scripts/with-test-session)");
    }
  }
  ~FakeFileManager() { stop(); }

  std::vector<std::string> shown() {
    std::scoped_lock lock(mutex_);
    return shown_;
  }

 private:
  struct Owning {
    FakeFileManager* self;
    std::promise<bool>* owned;
  };

  void serve(std::promise<bool>& owned) {
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
      failure_ = error ? error->message : "no session bus";
      g_clear_error(&error);
      g_main_context_pop_thread_default(context_);
      owned.set_value(false);
      return;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(INTERFACE_XML, nullptr);
    static const GDBusInterfaceVTable vtable{onCall, nullptr, nullptr, {}};
    const guint object = g_dbus_connection_register_object(
        bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable, this, nullptr, nullptr);
    Owning owning{this, &owned};
    const guint name = g_bus_own_name_on_connection(
        bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        [](GDBusConnection*, const gchar*, gpointer data) {
          auto* o = static_cast<Owning*>(data);
          std::exchange(o->owned, nullptr)->set_value(true);
        },
        [](GDBusConnection*, const gchar*, gpointer data) {
          auto* o = static_cast<Owning*>(data);
          if (o->owned) std::exchange(o->owned, nullptr)->set_value(false);
          g_main_loop_quit(o->self->loop_);
        },
        &owning, nullptr);
    g_main_loop_run(loop_);
    g_bus_unown_name(name);
    g_dbus_connection_unregister_object(bus, object);
    g_dbus_node_info_unref(node);
    g_object_unref(bus);
    g_main_context_pop_thread_default(context_);
  }

  static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeFileManager*>(data);
    GVariantIter* uris = nullptr;
    const gchar* startup = nullptr;
    g_variant_get(parameters, "(as&s)", &uris, &startup);
    const gchar* uri = nullptr;
    {
      std::scoped_lock lock(self->mutex_);
      while (g_variant_iter_next(uris, "&s", &uri)) self->shown_.emplace_back(uri);
    }
    g_variant_iter_free(uris);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  void stop() {
    if (thread_.joinable()) {
      g_main_context_invoke(
          context_,
          [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          loop_);
      thread_.join();
    }
    if (loop_) g_main_loop_unref(std::exchange(loop_, nullptr));
    if (context_) g_main_context_unref(std::exchange(context_, nullptr));
  }

  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> shown_;
  // A member: the serving thread may answer after the constructor gave up.
  std::promise<bool> owned_;
  std::string failure_;  // written before owned_ is set
};

TEST(FileManager, AsksTheFileManagerToShowTheFile) {
  FakeFileManager files;
  revealInFolder("/tmp/some dir/vetrolog.db");
  EXPECT_EQ(files.shown(), std::vector<std::string>{"file:///tmp/some%20dir/vetrolog.db"});
}

TEST(FileManager, WithoutASessionBusTheFakeFailsFastWithAClearMessage) {
  if (!test::isRerunChild()) {
    test::TempDir dir;
    const auto started = std::chrono::steady_clock::now();
    const auto result = test::rerunCurrentTest(
        {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir.path() / "no-bus").string()},
         {"DISPLAY", std::nullopt}});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return;
  }
  EXPECT_THAT(test::failureOf([] { FakeFileManager files; }),
              ::testing::HasSubstr("run the tests through scripts/with-test-session"));
}

TEST(FileManager, ARelativePathIsAnError) {
  EXPECT_THROW(revealInFolder("vetrolog.db"), std::runtime_error);
}

}  // namespace
}  // namespace vetrolog::shell
