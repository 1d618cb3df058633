// The Brivane helper: the render side of every browser of the application.
#include <map>

#include <Poco/SharedPtr.h>

#include "app/BrivaneApp.h"
#include "include/cef_app.h"
#include "settings/AppGlobalSettings.h"
#include "settings/CAppBundleInfoMac.h"
#include "settings/LocalSettings.h"

using namespace brivane;

// The objects are built in order of need: the bundle info feeds the global settings, these give
// the path of the local settings, and the app takes both settings.
int main(int argc, char** argv) {
  CefMainArgs mainArgs(argc, argv);
  Poco::SharedPtr<IAppBundleInfo> bundleInfo(createAppBundleInfo());
  Poco::SharedPtr<AppGlobalSettings> globalSettings(
      new AppGlobalSettings(bundleInfo, argv[0], std::map<AppGlobalSettings::SettingType, std::string>()));
  std::string settingsPath;
  globalSettings->getLocalSettingsPath(settingsPath);
  Poco::SharedPtr<LocalSettings> localSettings(new LocalSettings(settingsPath));
  CefRefPtr<BrivaneApp> app(new BrivaneApp(globalSettings, localSettings));
  // Blocks for the life of a CEF subprocess and gives its exit code. Started without a process
  // type, it returns -1 at once.
  int result = CefExecuteProcess(mainArgs, app.get(), nullptr);
  app = nullptr;
  return result;
}
