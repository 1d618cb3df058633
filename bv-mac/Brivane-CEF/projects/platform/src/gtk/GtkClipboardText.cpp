/*
 * Puts text on the desktop clipboard, which is looked up once in the constructor; a null pointer
 * stands for no display.
 */
#include "gtk/GtkClipboardText.h"

#include <gtk/gtk.h>

#include "gtk/GtkSession.h"

namespace brivane {
namespace gtk {

ClipboardText::ClipboardText() : m_clipboard(nullptr) {
  if (ensureGtk()) m_clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
}

bool ClipboardText::setText(const std::string& text) {
  if (!m_clipboard) return false;
  GtkClipboard* clipboard = static_cast<GtkClipboard*>(m_clipboard);
  const std::string valid = validUtf8(text);
  gtk_clipboard_set_text(clipboard, valid.data(), static_cast<gint>(valid.size()));
  // Without a clipboard manager both return at once.
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  // Stores only the formats marked by the call above, where null with 0 marks all of them.
  gtk_clipboard_store(clipboard);
  return true;
}

}  // namespace gtk
}  // namespace brivane
