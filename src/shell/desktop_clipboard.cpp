#include "shell/desktop_clipboard.h"

#include <gtk/gtk.h>

#include <memory>
#include <stdexcept>

#include "shell/glib_ptr.h"

namespace vetrolog::shell {
namespace {

struct TargetListUnref {
  void operator()(GtkTargetList* list) const { gtk_target_list_unref(list); }
};

// A target table with the size it was made with.
struct TargetTable {
  GtkTargetEntry* entries = nullptr;
  gint count = 0;
  TargetTable() = default;
  TargetTable(const TargetTable&) = delete;
  TargetTable& operator=(const TargetTable&) = delete;
  ~TargetTable() { gtk_target_table_free(entries, count); }
};

void giveText(GtkClipboard*, GtkSelectionData* selection, guint, gpointer text) {
  gtk_selection_data_set_text(selection, static_cast<const gchar*>(text), -1);
}

void dropText(GtkClipboard*, gpointer text) {
  g_free(text);
}

}  // namespace

void copyToDesktopClipboard(const std::string& text) {
  GdkDisplay* display = gdk_display_get_default();
  GtkClipboard* clipboard =
      display ? gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD) : nullptr;
  if (!clipboard) throw std::runtime_error("There is no desktop clipboard.");

  // Every text form (UTF8_STRING, text/plain;charset=utf-8, STRING…).
  const std::unique_ptr<GtkTargetList, TargetListUnref> list(gtk_target_list_new(nullptr, 0));
  gtk_target_list_add_text_targets(list.get(), 0);
  TargetTable targets;
  targets.entries = gtk_target_table_new_from_list(list.get(), &targets.count);

  GCharPtr owned(g_strndup(text.data(), text.size()));
  if (!gtk_clipboard_set_with_data(clipboard, targets.entries, static_cast<guint>(targets.count),
                                   giveText, dropText, owned.get())) {
    throw std::runtime_error("The desktop clipboard could not be taken.");
  }
  // The clipboard frees it from now on.
  static_cast<void>(owned.release());
  // A clipboard manager keeps the text once the program has gone.
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
}

}  // namespace vetrolog::shell
