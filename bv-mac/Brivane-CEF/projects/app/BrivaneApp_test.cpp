#include "app/BrivaneApp.h"

#include <gtest/gtest.h>

#include "settings/WindowGeometry.h"

namespace brivane {
namespace {

TEST(BrivaneApp, WindowDescriptionTakesTheGeometryNarrowedTo32Bits) {
  WindowGeometry geometry;
  geometry.left = 10;
  geometry.top = -20;
  geometry.width = (int64_t(1) << 32) + 800;
  geometry.height = 600;
  CefWindowInfo info;
  fillWindowInfo(info, geometry);
  EXPECT_EQ("Brivane", info.window_name.ToString());
  EXPECT_EQ(10, info.x);
  EXPECT_EQ(-20, info.y);
  EXPECT_EQ(800, info.width);
  EXPECT_EQ(600, info.height);
  EXPECT_EQ(0, info.hidden);
  EXPECT_EQ(nullptr, info.parent_view);
}

TEST(BrivaneApp, BrowserSettingsEnableScriptsAndNothingUnsafe) {
  CefBrowserSettings settings;
  fillBrowserSettings(settings);
  EXPECT_EQ(STATE_ENABLED, settings.javascript);
  EXPECT_EQ(STATE_DEFAULT, settings.web_security);
  EXPECT_EQ(STATE_DEFAULT, settings.universal_access_from_file_urls);
  EXPECT_EQ(STATE_DEFAULT, settings.file_access_from_file_urls);
}

}  // namespace
}  // namespace brivane
