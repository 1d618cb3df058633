/*
 * Compares window geometries, enforces the minimum size and brings a window that is out of reach
 * back onto a screen. The functions change the geometry passed in and keep no state.
 */
#include "settings/WindowGeometry.h"

#include <algorithm>

namespace brivane {

bool WindowGeometry::operator==(const WindowGeometry& other) const {
  return top == other.top && left == other.left && width == other.width &&
         height == other.height && maximized == other.maximized;
}

void applyMinimumSize(WindowGeometry& geometry) {
  geometry.width = std::max(geometry.width, kMinWindowWidth);
  geometry.height = std::max(geometry.height, kMinWindowHeight);
}

namespace {

// Length of the overlap of [a, a + alen) and [b, b + blen); no overflow for
// any int64 inputs with non-negative lengths below 2^62.
int64_t overlap(int64_t a, int64_t alen, int64_t b, int64_t blen) {
  const long double lo = std::max<long double>(a, b);
  // The ends are added in floating point, since left + width could overflow int64_t for extreme
  // values.
  const long double hi = std::min<long double>(static_cast<long double>(a) + alen,
                                               static_cast<long double>(b) + blen);
  return hi > lo ? static_cast<int64_t>(hi - lo) : 0;
}

}  // namespace

bool pullOntoScreens(WindowGeometry& geometry, const std::vector<ScreenArea>& screens) {
  if (screens.empty()) return false;
  // A window smaller than the visible minimum only has to show in full.
  const int64_t needWidth = std::min(geometry.width, kMinVisibleWidth);
  const int64_t needHeight = std::min(geometry.height, kMinVisibleHeight);
  for (const ScreenArea& screen : screens) {
    // Both overlaps must be met on the same screen; parts on different screens are not added up.
    if (overlap(geometry.left, geometry.width, screen.left, screen.width) >= needWidth &&
        overlap(geometry.top, geometry.height, screen.top, screen.height) >= needHeight) {
      return false;
    }
  }
  const ScreenArea& first = screens.front();
  // Shrunk before centring, so the offsets below cannot be negative. On a 1920x1080 screen at 0,
  // 0, a 1400x900 window lands at left 260, top 90.
  geometry.width = std::min(geometry.width, first.width);
  geometry.height = std::min(geometry.height, first.height);
  geometry.left = first.left + (first.width - geometry.width) / 2;
  geometry.top = first.top + (first.height - geometry.height) / 2;
  return true;
}

}  // namespace brivane
