#include "settings/AppPaths.h"

#include <cstdlib>

#include <Poco/Path.h>

#include "settings/SettingsPlatform.h"

namespace brivane {

namespace {
const char kAppDataFolderName[] = "Brivane CEF/";

// Only an absolute HOME counts: a relative one would put the files wherever
// the application happens to start.
bool usableHome(const char* home) { return home != nullptr && home[0] == '/'; }
}  // namespace

std::string homeDirectoryFrom(const char* homeVariable, const char* databaseHome) {
  if (usableHome(homeVariable)) return homeVariable;
  if (databaseHome != nullptr) return databaseHome;
  return std::string();
}

std::string getHomeDirectory() {
  const char* home = std::getenv("HOME");
  std::string databaseHome;
  bool found = false;
  if (!usableHome(home)) found = settings_platform::userDatabaseHome(databaseHome);
  return homeDirectoryFrom(home, found ? databaseHome.c_str() : nullptr);
}

std::string getHomeDirectoryPath() { return getHomeDirectory(); }

std::string getAppDataDirectory() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const bool useXdg = xdg != nullptr && xdg[0] == '/';
  std::string base = useXdg ? std::string(xdg) : getHomeDirectory();
  if (base.empty()) return std::string();
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (!useXdg) base += "/.local/share";
  return base + "/" + kAppDataFolderName;
}

bool createAppDataDirectory(const std::string& dir, std::string& message) {
  if (dir.empty()) {
    message =
        "Brivane cannot start: no home folder was found (HOME is not an absolute path and the user "
        "database names none), so there is no place for its files.";
    return false;
  }
  std::string error;
  if (!settings_platform::makeFolders(dir, error)) {
    message = "Brivane cannot start: its folder " + dir + " cannot be made (" + error + ").";
    return false;
  }
  // A folder made by an earlier version or by hand keeps its mode otherwise.
  // Its parents may be shared with other programs and stay as they are.
  settings_platform::tightenOwnFolder(dir);
  return true;
}

std::string getResourcesRelativePath() { return "../Resources"; }

std::string resolveResourcesDir(const std::string& exePath) {
  const Poco::Path exe(exePath);
  const Poco::Path relative(getResourcesRelativePath() + "/");
  return Poco::Path(exe, relative).toString();
}

}  // namespace brivane
