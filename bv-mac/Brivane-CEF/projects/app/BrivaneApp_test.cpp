/*
 * Checks the structures filled from settings and the render-process half of the application
 * object, without starting a browser. The render test calls the callbacks directly, in the order a
 * render process would, with settings read from a temporary directory.
 */
#include "app/BrivaneApp.h"

#include <gtest/gtest.h>

#include <fstream>

#include "bridge/CQueryHandlersRegistry.h"
#include "bv-test-support/TempDir.h"
#include "settings/AppGlobalSettings.h"
#include "settings/CAppBundleInfoMac.h"
#include "settings/LocalSettings.h"
#include "settings/WindowGeometry.h"

namespace brivane {
namespace {

TEST(BrivaneApp, WindowDescriptionTakesTheGeometryNarrowedTo32Bits) {
  WindowGeometry geometry;
  geometry.left = 10;
  geometry.top = -20;
  // 2^32 + 800 is 4294968096; dropping the upper half leaves 800, while the negative top keeps its
  // sign.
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
  // STATE_DEFAULT shows that fillBrowserSettings left these three switches untouched.
  EXPECT_EQ(STATE_DEFAULT, settings.web_security);
  EXPECT_EQ(STATE_DEFAULT, settings.universal_access_from_file_urls);
  EXPECT_EQ(STATE_DEFAULT, settings.file_access_from_file_urls);
}

TEST(BrivaneApp, EachRenderProcessGetsOneRouterPerBridgeAndOffersMessagesToThem) {
  bv_test_support::TempDir dir("bv-brivane-app");
  // Written before the settings objects are made, because the bundle information is given this
  // file's path.
  std::ofstream(dir.file("Info.json")) << "{\"AppBaseUrl\": \"https://app.example.com\"}";
  Poco::SharedPtr<IAppBundleInfo> info(new CAppBundleInfoMac(dir.file("Info.json")));
  Poco::SharedPtr<AppGlobalSettings> global(new AppGlobalSettings(info, dir.file("brivane-helper"), {}));
  Poco::SharedPtr<LocalSettings> local(new LocalSettings(dir.file("bv_settings.json")));
  CefRefPtr<BrivaneApp> app(new BrivaneApp(global, local));
  EXPECT_EQ(app.get(), app->GetRenderProcessHandler().get());
  app->OnWebKitInitialized();
  // One router for each registered name, so adding or removing a bridge changes this number.
  EXPECT_EQ(6u, app->routers().size());
  // The render process knows the names only.
  for (auto& entry : CQueryHandlersRegistry::getInstance()->getHandlers()) EXPECT_FALSE(entry.second) << entry.first;
  CefRefPtr<CefProcessMessage> stray = CefProcessMessage::Create("nobody's");
  // Each router is offered the message and none knows its name, so the combined answer is false.
  EXPECT_FALSE(app->OnProcessMessageReceived(nullptr, PID_BROWSER, stray));
  // The registry is a single object for the whole process; clearing it keeps these names from
  // reaching later tests.
  CQueryHandlersRegistry::getInstance()->clear();
  // Nothing is written by a render process.
  EXPECT_FALSE(std::ifstream(dir.file("bv_settings.json")).good());
}

}  // namespace
}  // namespace brivane
