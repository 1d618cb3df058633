/*
 * Answers where the application's files, pages and addresses are, and how it names itself to
 * servers. Bundled pages are found from the running executable, while logs, cache and settings
 * hang off the per-user data directory. Only the base URL and the application path can be
 * overridden; other bundle values come straight from the bundle info, which may be null.
 */
#include "settings/AppGlobalSettings.h"

#include <Poco/Path.h>

#include "bv-transfers/CBvTransfersGlobalConfig.h"
#include "settings/AppPaths.h"
#include "settings/SettingsPlatform.h"

namespace brivane {

AppGlobalSettings::AppGlobalSettings(const Poco::SharedPtr<IAppBundleInfo>& bundleInfo,
                                     const std::string& executablePath,
                                     const std::map<SettingType, std::string>& overrides)
    : m_bundleInfo(bundleInfo), m_executablePath(executablePath), m_overrides(overrides) {}

void AppGlobalSettings::getResourcesDir(std::string& out) const {
  std::string exe = settings_platform::selfExecutablePath();
  if (exe.empty()) exe = m_executablePath;  // No /proc: the best left.
  out = resolveResourcesDir(exe);
}

void AppGlobalSettings::resourceFile(const char* name, std::string& out) const {
  std::string dir;
  getResourcesDir(dir);
  Poco::Path path(dir);
  // Replaces whatever follows the last separator, so dir has to end with one: "/opt/app/res/"
  // gives "/opt/app/res/loading.html", but "/opt/app/res" would give "/opt/app/loading.html".
  path.setFileName(name);
  out = path.toString();
}

void AppGlobalSettings::getLoadingPagePath(std::string& out) const {
  resourceFile("loading.html", out);
}

void AppGlobalSettings::getErrorPagePath(std::string& out) const {
  resourceFile("error.html", out);
}

void AppGlobalSettings::getAppDataDir(std::string& out) const { out = getAppDataDirectory(); }

void AppGlobalSettings::appDataFile(const char* name, std::string& out) const {
  // Plain concatenation, so the directory must already end with a separator.
  out = getAppDataDirectory() + name;
}

void AppGlobalSettings::getCacheDir(std::string& out) const { appDataFile("Cache", out); }

void AppGlobalSettings::getBrowserLogPath(std::string& out) const {
  appDataFile("cef_browser.log", out);
}

void AppGlobalSettings::getAppLogPath(std::string& out) const { appDataFile("bv_app.log", out); }

void AppGlobalSettings::getLocalSettingsPath(std::string& out) const {
  appDataFile("bv_settings.json", out);
}

void AppGlobalSettings::getUserAgent(std::string& out) const {
  std::string os;
  if (bv_transfers::CBvTransfersGlobalConfig* config =
          bv_transfers::CBvTransfersGlobalConfig::getInstance()) {
    // Terminated up front and used only on success; otherwise the version stays empty and the
    // agent ends in "()".
    char buffer[512];
    buffer[0] = '\0';
    int size = sizeof(buffer);
    if (config->getOsVersionString(buffer, size)) os = buffer;
  }
  std::string name;
  std::string version;
  if (m_bundleInfo) {
    m_bundleInfo->getAppName(name);
    m_bundleInfo->getVersion(version);
  }
  out = name + "/" + version + " (" + os + ")";
}

void AppGlobalSettings::getAppBaseUrl(std::string& out) const {
  // An override counts by being present, so even an empty one hides the bundle's value.
  const auto found = m_overrides.find(kAppBaseUrl);
  if (found != m_overrides.end()) {
    out = found->second;
    return;
  }
  out.clear();
  if (m_bundleInfo) m_bundleInfo->getAppBaseUrl(out);
}

void AppGlobalSettings::getAppPath(std::string& out) const {
  const auto found = m_overrides.find(kAppPath);
  if (found != m_overrides.end()) {
    out = found->second;
    return;
  }
  // Keeps the caller's old text from passing as an answer when there is no bundle info.
  out.clear();
  if (m_bundleInfo) m_bundleInfo->getAppPath(out);
}

// Returns the path given at construction, which may differ from the one getResourcesDir asks the
// system for.
void AppGlobalSettings::getExecutablePath(std::string& out) const { out = m_executablePath; }

void AppGlobalSettings::getCrashReportUrl(std::string& out) const {
  out.clear();
  if (m_bundleInfo) m_bundleInfo->getCrashReportUrl(out);
}

}  // namespace brivane
