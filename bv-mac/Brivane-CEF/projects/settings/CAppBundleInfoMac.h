#ifndef BRIVANE_SETTINGS_CAPP_BUNDLE_INFO_MAC_H_
#define BRIVANE_SETTINGS_CAPP_BUNDLE_INFO_MAC_H_

#include <string>

#include <json/value.h>

#include "settings/IAppBundleInfo.h"

namespace brivane {

// The information file "Info.json" in the resources folder: one JSON object
// of the bundle keys ("CFBundleShortVersionString", "CFBundleName",
// "AppBaseUrl", "AppPath", "CompanyName", "UpdateFeedURL", "CrashReportURL"). Only string
// values count: a key that is missing or of another type leaves the output
// untouched, with no default applied; an empty string gets the default where
// the getter has one. Read once, at construction; a missing or broken file
// reads as an empty object.
class CAppBundleInfoMac : public IAppBundleInfo {
 public:
  explicit CAppBundleInfoMac(const std::string& infoFilePath);

  void getVersion(std::string& out) override;
  void getAppName(std::string& out) override;
  void getBundleName(std::string& out) override;
  void getAppBaseUrl(std::string& out) override;
  void getAppPath(std::string& out) override;
  void getCompanyName(std::string& out) override;
  void getUpdateFeedUrl(std::string& out) override;
  // "CrashReportURL"; no default.
  void getCrashReportUrl(std::string& out) override;

 private:
  // out = the key's string value, then defaultValue when that is empty.
  // Returns without touching out when the key holds no string.
  void read(const char* key, const char* defaultValue, std::string& out) const;

  Json::Value m_info;
};

// The name of the information file in the resources folder.
extern const char kInfoFileName[];

// A new bundle-information object on the running executable's information
// file; owned by the caller.
IAppBundleInfo* createAppBundleInfo();

}  // namespace brivane

#endif  // BRIVANE_SETTINGS_CAPP_BUNDLE_INFO_MAC_H_
