/*
 * Shows message boxes in two ways that differ in who ends the dialog. The notice returns while its
 * dialog is still open and leaves the destroying to a signal handler; the question blocks in
 * gtk_dialog_run and destroys the dialog itself. Both need a display first and repair the text to
 * valid UTF-8.
 */
#include "gtk/GtkMessageDialogs.h"

#include <gtk/gtk.h>

#include "gtk/GtkSession.h"

namespace brivane {
namespace gtk {

namespace {

const char kDialogTitle[] = "Brivane";

GtkMessageType messageType(MessageLevel level) {
  switch (level) {
    case MessageLevel::kCaution: return GTK_MESSAGE_WARNING;
    case MessageLevel::kPlain: return GTK_MESSAGE_OTHER;
    case MessageLevel::kStop: break;
  }
  // Reached by kStop and by a value outside the enum.
  return GTK_MESSAGE_ERROR;
}

}  // namespace

bool showNotice(const std::string& text) {
  if (!ensureGtk()) return false;
  const std::string message = validUtf8(text);
  // "%s": the text is shown, never read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GtkDialogFlags(0), GTK_MESSAGE_OTHER, GTK_BUTTONS_OK, "%s",
                                             message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), kDialogTitle);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  // Closing the window emits "response" as well, so the dialog goes away then too.
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show_all(dialog);
  return true;
}

bool askYesNo(const std::string& text, MessageLevel level) {
  if (!ensureGtk()) return false;
  const std::string message = validUtf8(text);
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, messageType(level), GTK_BUTTONS_NONE, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), kDialogTitle);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "No", GTK_RESPONSE_NO, "Yes", GTK_RESPONSE_YES, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
  const gint answer = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  // Closing the window gives another response code, which counts as "No".
  return answer == GTK_RESPONSE_YES;
}

}  // namespace gtk
}  // namespace brivane
