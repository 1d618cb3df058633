#include "settings/WindowGeometry.h"

#include <vector>

#include <gtest/gtest.h>

namespace brivane {
namespace {

WindowGeometry at(int64_t top, int64_t left, int64_t width, int64_t height) {
  WindowGeometry g;
  g.top = top;
  g.left = left;
  g.width = width;
  g.height = height;
  return g;
}

TEST(WindowGeometryTest, AWindowOffEveryScreenIsPulledBackOntoTheFirst) {
  const std::vector<ScreenArea> screens = {{0, 0, 1920, 1080}, {0, 1920, 1280, 1024}};
  const struct {
    WindowGeometry in;
    bool moved;
    WindowGeometry out;
  } cases[] = {
      {at(100, 100, 1400, 900), false, at(100, 100, 1400, 900)},
      // Mostly on the second screen.
      {at(10, 2500, 1400, 900), false, at(10, 2500, 1400, 900)},
      // Only a strip shows, on the first screen's right edge, but enough.
      {at(0, 1820, 100, 50), false, at(0, 1820, 100, 50)},
      // Far to the right of both.
      {at(0, 90000, 1400, 900), true, at(90, 260, 1400, 900)},
      // Above them all.
      {at(-5000, 0, 1400, 900), true, at(90, 260, 1400, 900)},
      // Just 10 points showing at the bottom.
      {at(1070, 100, 1400, 900), true, at(90, 260, 1400, 900)},
      // Off and larger than the first screen: shrunk to it.
      {at(-99999, -99999, 4000, 3000), true, at(0, 0, 1920, 1080)},
      // Extreme values from a hand-edited file.
      {at(2147483647, -2147483647 - 1, 2147483647, 2147483647), true, at(0, 0, 1920, 1080)},
  };
  for (const auto& c : cases) {
    WindowGeometry g = c.in;
    EXPECT_EQ(pullOntoScreens(g, screens), c.moved) << c.in.top << "," << c.in.left;
    EXPECT_EQ(g, c.out) << c.in.top << "," << c.in.left << " -> " << g.top << "," << g.left << " "
                        << g.width << "x" << g.height;
  }
  WindowGeometry g = at(0, 90000, 1400, 900);
  EXPECT_FALSE(pullOntoScreens(g, {}));  // No screens known: nothing to go by.
  EXPECT_EQ(g, at(0, 90000, 1400, 900));
}

TEST(WindowGeometryTest, TheSizeIsRaisedToTheMinimum) {
  WindowGeometry g = at(5, 6, 0, -20);
  applyMinimumSize(g);
  EXPECT_EQ(g, at(5, 6, kMinWindowWidth, kMinWindowHeight));
  g = at(5, 6, 401, 900);
  applyMinimumSize(g);
  EXPECT_EQ(g, at(5, 6, 401, 900));
}

}  // namespace
}  // namespace brivane
