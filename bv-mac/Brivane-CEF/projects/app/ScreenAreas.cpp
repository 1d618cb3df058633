/*
 * Asks GTK's default display for the work area of each monitor, the part that panels and docks
 * leave free, and gives an empty list when GTK cannot start.
 */
#include "app/ScreenAreas.h"

#include <gtk/gtk.h>

namespace brivane {

std::vector<ScreenArea> currentScreenAreas() {
  std::vector<ScreenArea> areas;
  if (!gtk_init_check(nullptr, nullptr)) return areas;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return areas;
  int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (!monitor) continue;
    GdkRectangle r;
    gdk_monitor_get_workarea(monitor, &r);
    areas.push_back(ScreenArea{r.y, r.x, r.width, r.height});
  }
  return areas;
}

}  // namespace brivane
