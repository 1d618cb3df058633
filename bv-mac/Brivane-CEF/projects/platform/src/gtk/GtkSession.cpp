#include "gtk/GtkSession.h"

#include <gtk/gtk.h>

namespace brivane {
namespace gtk {

bool ensureGtk() {
  // The embedded browser may have initialised GTK already; gtk_init_check
  // then only reports the display it has.
  static const bool available = gtk_init_check(nullptr, nullptr) == TRUE;
  return available;
}

std::string validUtf8(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string result(valid);
  g_free(valid);
  return result;
}

}  // namespace gtk
}  // namespace brivane
