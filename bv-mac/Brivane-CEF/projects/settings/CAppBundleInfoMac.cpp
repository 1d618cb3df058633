/*
 * Answers questions about the application from one JSON object that is loaded at construction and
 * not read again. The getters backed by the file pass their key and their default, if any, to
 * read(), which decides whether out changes. createAppBundleInfo ties this to the running program
 * by looking in the resources folder beside its executable's folder.
 */
#include "settings/CAppBundleInfoMac.h"

#include "settings/AppPaths.h"
#include "settings/BuildSettings.h"
#include "settings/JsonFile.h"
#include "settings/SettingsPlatform.h"

namespace brivane {

const char kInfoFileName[] = "Info.json";

CAppBundleInfoMac::CAppBundleInfoMac(const std::string& infoFilePath) {
  if (!readJsonFile(infoFilePath, m_info) || !m_info.isObject()) {
    // Json::Value::find accepts only an object or null, so a root such as ["AppPath"] must be
    // replaced before a getter runs.
    m_info = Json::Value(Json::objectValue);
  }
}

void CAppBundleInfoMac::read(const char* key, const char* defaultValue, std::string& out) const {
  const Json::Value* value = m_info.find(key, key + std::char_traits<char>::length(key));
  if (value == nullptr || !value->isString()) return;
  out = value->asString();
  if (out.empty() && defaultValue != nullptr) out = defaultValue;
}

void CAppBundleInfoMac::getVersion(std::string& out) {
  read("CFBundleShortVersionString", nullptr, out);
}

// Does not depend on the file, so the name is there even when the file is missing or broken.
void CAppBundleInfoMac::getAppName(std::string& out) { out = "Brivane"; }

void CAppBundleInfoMac::getBundleName(std::string& out) { read("CFBundleName", nullptr, out); }

void CAppBundleInfoMac::getAppBaseUrl(std::string& out) {
  read("AppBaseUrl", kBuiltInAppBaseUrl, out);
}

void CAppBundleInfoMac::getAppPath(std::string& out) { read("AppPath", "/app", out); }

void CAppBundleInfoMac::getCompanyName(std::string& out) {
  read("CompanyName", kBuiltInCompanyName, out);
}

void CAppBundleInfoMac::getUpdateFeedUrl(std::string& out) {
  read("UpdateFeedURL", kBuiltInUpdateFeedUrl, out);
}

void CAppBundleInfoMac::getCrashReportUrl(std::string& out) { read("CrashReportURL", nullptr, out); }

IAppBundleInfo* createAppBundleInfo() {
  return new CAppBundleInfoMac(resolveResourcesDir(settings_platform::selfExecutablePath()) +
                               kInfoFileName);
}

}  // namespace brivane
