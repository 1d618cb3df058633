#ifndef BRIVANE_SETTINGS_APP_GLOBAL_SETTINGS_H_
#define BRIVANE_SETTINGS_APP_GLOBAL_SETTINGS_H_

#include <map>
#include <string>

#include <Poco/SharedPtr.h>

#include "settings/IAppBundleInfo.h"

namespace brivane {

// The paths, texts and web-application address that both programs start
// from. Nothing changes after construction; UI thread only.
class AppGlobalSettings {
 public:
  enum SettingType {
    kAppBaseUrl = 0,
    kAppPath = 1,
  };

  // executablePath: argv[0], kept as it is (the resources folder is found
  // from the running executable itself).
  AppGlobalSettings(const Poco::SharedPtr<IAppBundleInfo>& bundleInfo,
                    const std::string& executablePath,
                    const std::map<SettingType, std::string>& overrides);

  // Each getter overwrites out.
  // The folder beside the executable's: "<exe folder>/../Resources/".
  void getResourcesDir(std::string& out) const;
  void getLoadingPagePath(std::string& out) const;
  void getErrorPagePath(std::string& out) const;
  // getAppDataDirectory(); ends in a slash, empty without a home folder.
  void getAppDataDir(std::string& out) const;
  void getCacheDir(std::string& out) const;
  void getBrowserLogPath(std::string& out) const;
  void getAppLogPath(std::string& out) const;
  void getLocalSettingsPath(std::string& out) const;
  // "Brivane/<version> (<OS text of the transfer library>)".
  void getUserAgent(std::string& out) const;
  void getAppBaseUrl(std::string& out) const;
  void getAppPath(std::string& out) const;
  void getExecutablePath(std::string& out) const;
  // The information file's crash-report address; empty: reports stay local.
  void getCrashReportUrl(std::string& out) const;

 private:
  void appDataFile(const char* name, std::string& out) const;
  // The file name set on the resources folder's path.
  void resourceFile(const char* name, std::string& out) const;

  // Shared with main; its getters are not const.
  mutable Poco::SharedPtr<IAppBundleInfo> m_bundleInfo;
  std::string m_executablePath;
  std::map<SettingType, std::string> m_overrides;
};

}  // namespace brivane

#endif  // BRIVANE_SETTINGS_APP_GLOBAL_SETTINGS_H_
