#ifndef BRIVANE_SETTINGS_APP_PATHS_H_
#define BRIVANE_SETTINGS_APP_PATHS_H_

#include <string>

namespace brivane {

// "HOME" when it is an absolute path, else (unset, empty or relative) the
// home folder of the real user's user-database entry, else the empty text.
std::string getHomeDirectory();
// The same text (the download bridge builds its default folder on it).
std::string getHomeDirectoryPath();

// getHomeDirectory's rule on given inputs (null = not set / no entry).
std::string homeDirectoryFrom(const char* homeVariable, const char* databaseHome);

// The per-user data folder ("XDG_DATA_HOME" when it is an absolute path,
// else the home folder followed by "/.local/share") followed by
// "/Brivane CEF/"; the empty text when there is neither.
std::string getAppDataDirectory();

// Makes the app-data folder dir (and missing parents) with mode 0700, since
// the logs in it hold paths and URLs. False with a message for the user when
// dir is empty (no home folder) or cannot be made; the application must not
// start then, rather than write its files under "/".
bool createAppDataDirectory(const std::string& dir, std::string& message);

// "../Resources", the resources folder relative to the executable.
std::string getResourcesRelativePath();

// The resources folder for the executable at exePath, ending in a slash:
// getResourcesRelativePath() resolved against the executable's folder.
// A relative exePath gives a relative folder.
std::string resolveResourcesDir(const std::string& exePath);

}  // namespace brivane

#endif  // BRIVANE_SETTINGS_APP_PATHS_H_
