/*
 * Runs a native dialog for files or a folder and collects what was chosen as URIs. The choices go
 * into a local list first, and the caller's vector is touched only when that list holds something,
 * so a false result leaves it as it was.
 */
#include "gtk/GtkFileChooser.h"

#include <gtk/gtk.h>

#include "gtk/GtkSession.h"

namespace brivane {
namespace gtk {

bool runFileChooser(const ChooserOptions& options, std::vector<std::string>* uris) {
  if (!ensureGtk()) return false;
  const GtkFileChooserAction action =
      options.chooseFolder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  const std::string title = validUtf8(options.title);
  // The null labels leave the button texts to GTK.
  GtkFileChooserNative* native = gtk_file_chooser_native_new(title.c_str(), nullptr, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple ? TRUE : FALSE);
  gtk_file_chooser_set_create_folders(chooser, options.createFolders ? TRUE : FALSE);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);

  std::vector<std::string> chosen;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(native)) == GTK_RESPONSE_ACCEPT) {
    // The list and the references in it belong to the caller, hence the full free below.
    GSList* files = gtk_file_chooser_get_files(chooser);
    for (GSList* item = files; item; item = item->next) {
      GFile* file = G_FILE(item->data);
      if (g_file_has_uri_scheme(file, "file")) {
        gchar* uri = g_file_get_uri(file);
        chosen.emplace_back(uri);
        g_free(uri);
      }
    }
    g_slist_free_full(files, g_object_unref);
  }
  // Destroying does not give up the reference that came from _new, so the unref is needed too.
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(native));
  g_object_unref(native);

  if (chosen.empty()) return false;
  uris->reserve(uris->size() + chosen.size());
  uris->insert(uris->end(), chosen.begin(), chosen.end());
  return true;
}

}  // namespace gtk
}  // namespace brivane
