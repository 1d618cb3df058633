/*
 * Checks the paths, addresses and user-agent text that AppGlobalSettings gives out, using a fake
 * information source and a temporary home folder instead of the user's own. The fixture sets the
 * environment first, and each test then builds its settings through make(), so the app-data paths
 * resolve under the temporary folder. The resources paths do not depend on that environment: they
 * are compared with a path rebuilt from the running test program.
 */
#include "settings/AppGlobalSettings.h"

#include <unistd.h>

#include <string>

#include <Poco/Path.h>
#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "bv-transfers/CBvTransfersGlobalConfig.h"
#include "bv-test-support/TempDir.h"
#include "settings/AppPaths.h"
#include "settings/SettingsPlatform.h"

namespace brivane {
namespace {

using testing_support::ScopedEnv;

// Gives fixed values for what the tests compare. The getters with empty bodies leave out as it
// was, which the interface allows for a missing value.
class FakeBundleInfo : public IAppBundleInfo {
 public:
  void getVersion(std::string& out) override { out = "2.1.0"; }
  void getAppName(std::string& out) override { out = "Brivane"; }
  void getBundleName(std::string&) override {}
  void getAppBaseUrl(std::string& out) override { out = "https://bundle.example/"; }
  void getAppPath(std::string& out) override { out = "/app"; }
  void getCompanyName(std::string&) override {}
  void getUpdateFeedUrl(std::string&) override {}
};

class AppGlobalSettingsTest : public ::testing::Test {
 protected:
  // XDG_DATA_HOME is unset because an absolute value would win over HOME and move the app-data
  // folder out of the temporary home.
  AppGlobalSettingsTest()
      : m_home("brivane-home"),
        m_homeEnv("HOME", m_home.path().c_str()),
        m_xdgEnv("XDG_DATA_HOME", nullptr) {}

  AppGlobalSettings make(const std::map<AppGlobalSettings::SettingType, std::string>& overrides = {}) {
    return AppGlobalSettings(Poco::SharedPtr<IAppBundleInfo>(new FakeBundleInfo()), "argv0-not-used",
                             overrides);
  }

  // Must stay declared before m_homeEnv: members are initialised in declaration order, and
  // m_homeEnv's initialiser reads m_home.path().
  bv_test_support::TempDir m_home;
  ScopedEnv m_homeEnv;
  ScopedEnv m_xdgEnv;
};

TEST_F(AppGlobalSettingsTest, FilesLieInTheAppDataFolder) {
  const AppGlobalSettings settings = make();
  const std::string dir = m_home.path() + "/.local/share/Brivane CEF/";
  using Getter = void (AppGlobalSettings::*)(std::string&) const;
  const struct {
    Getter getter;
    std::string expected;
  } cases[] = {
      {&AppGlobalSettings::getAppDataDir, dir},
      {&AppGlobalSettings::getCacheDir, dir + "Cache"},
      {&AppGlobalSettings::getBrowserLogPath, dir + "cef_browser.log"},
      {&AppGlobalSettings::getAppLogPath, dir + "bv_app.log"},
      {&AppGlobalSettings::getLocalSettingsPath, dir + "bv_settings.json"},
      {&AppGlobalSettings::getExecutablePath, "argv0-not-used"},
  };
  for (const auto& c : cases) {
    // Starting from "old" shows that a getter overwrites its output instead of appending to it.
    std::string out = "old";
    (settings.*c.getter)(out);
    EXPECT_EQ(out, c.expected);
  }
}

TEST_F(AppGlobalSettingsTest, ResourcesComeFromTheRunningExecutableNotFromArgv0) {
  const AppGlobalSettings settings = make();
  const Poco::Path exe(settings_platform::selfExecutablePath());
  ASSERT_TRUE(exe.isAbsolute());
  // For "/a/bin/test" the parent is "/a/bin/", popDirectory leaves "/a/" and pushDirectory gives
  // "/a/Resources/", with the closing slash that the page names are appended to.
  Poco::Path expected(exe.parent());
  expected.popDirectory();
  expected.pushDirectory("Resources");
  std::string dir;
  settings.getResourcesDir(dir);
  EXPECT_EQ(dir, expected.toString());
  std::string page;
  settings.getLoadingPagePath(page);
  EXPECT_EQ(page, expected.toString() + "loading.html");
  settings.getErrorPagePath(page);
  EXPECT_EQ(page, expected.toString() + "error.html");
}

TEST_F(AppGlobalSettingsTest, OverridesWinOverTheBundle) {
  std::string url;
  std::string path;
  make().getAppBaseUrl(url);
  make().getAppPath(path);
  EXPECT_EQ(url, "https://bundle.example/");
  EXPECT_EQ(path, "/app");
  const AppGlobalSettings overridden =
      make({{AppGlobalSettings::kAppBaseUrl, "http://127.0.0.1:9/"}, {AppGlobalSettings::kAppPath, "/x"}});
  overridden.getAppBaseUrl(url);
  overridden.getAppPath(path);
  EXPECT_EQ(url, "http://127.0.0.1:9/");
  EXPECT_EQ(path, "/x");
}

TEST_F(AppGlobalSettingsTest, UserAgentNamesTheAppVersionAndTheLibrarysOsText) {
  char buffer[512];
  int size = sizeof(buffer);
  ASSERT_TRUE(bv_transfers::CBvTransfersGlobalConfig::getInstance()->getOsVersionString(buffer, size));
  std::string agent;
  make().getUserAgent(agent);
  EXPECT_EQ(agent, std::string("Brivane/2.1.0 (") + buffer + ")");
  // The 21 characters compared run through the blank after "Linux", so the OS text must begin with
  // that whole word.
  EXPECT_EQ(agent.compare(0, 21, "Brivane/2.1.0 (Linux "), 0) << agent;
}

}  // namespace
}  // namespace brivane
