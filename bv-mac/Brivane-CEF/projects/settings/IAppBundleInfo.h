#ifndef BRIVANE_SETTINGS_IAPP_BUNDLE_INFO_H_
#define BRIVANE_SETTINGS_IAPP_BUNDLE_INFO_H_

#include <string>

namespace brivane {

// Read access to the application's information file. Every getter assigns
// to out when it has a value and otherwise leaves out as it was; callers
// pass an empty string.
class IAppBundleInfo {
 public:
  virtual ~IAppBundleInfo() {}
  virtual void getVersion(std::string& out) = 0;
  // Always "Brivane".
  virtual void getAppName(std::string& out) = 0;
  virtual void getBundleName(std::string& out) = 0;
  // The web application's base URL; an empty value gives the built-in one.
  virtual void getAppBaseUrl(std::string& out) = 0;
  // An empty value gives "/app".
  virtual void getAppPath(std::string& out) = 0;
  // An empty value gives the built-in company name.
  virtual void getCompanyName(std::string& out) = 0;
  // An empty value gives the built-in feed address.
  virtual void getUpdateFeedUrl(std::string& out) = 0;
  // Where crash reports are sent; no value (the default) keeps them local.
  virtual void getCrashReportUrl(std::string& /*out*/) {}
};

}  // namespace brivane

#endif  // BRIVANE_SETTINGS_IAPP_BUNDLE_INFO_H_
