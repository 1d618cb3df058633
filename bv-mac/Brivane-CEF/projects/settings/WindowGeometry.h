#ifndef BRIVANE_SETTINGS_WINDOW_GEOMETRY_H_
#define BRIVANE_SETTINGS_WINDOW_GEOMETRY_H_

#include <cstdint>
#include <vector>

namespace brivane {

// The main window's saved place and size, in the screen coordinates the
// window-event catcher reports.
struct WindowGeometry {
  int64_t top = 0;
  int64_t left = 0;
  int64_t width = 1400;
  int64_t height = 900;
  bool maximized = false;

  bool operator==(const WindowGeometry& other) const;
  bool operator!=(const WindowGeometry& other) const { return !(*this == other); }
};

// Smaller windows are not usable; a settings file or a notice with less
// gets these.
const int64_t kMinWindowWidth = 400;
const int64_t kMinWindowHeight = 300;

// Raises width and height to the minimum.
void applyMinimumSize(WindowGeometry& geometry);

// One screen's usable area, in the same coordinates.
struct ScreenArea {
  int64_t top;
  int64_t left;
  int64_t width;
  int64_t height;
};

// How much of the window must show on some screen to be reachable.
const int64_t kMinVisibleWidth = 100;
const int64_t kMinVisibleHeight = 50;

// When the window shows less than kMinVisibleWidth x kMinVisibleHeight (or
// the whole window, when it is smaller) on every one of screens, moves it
// to the middle of the first screen, shrunk to that screen when larger.
// With no screens nothing changes. Returns true when it moved the window.
bool pullOntoScreens(WindowGeometry& geometry, const std::vector<ScreenArea>& screens);

}  // namespace brivane

#endif  // BRIVANE_SETTINGS_WINDOW_GEOMETRY_H_
