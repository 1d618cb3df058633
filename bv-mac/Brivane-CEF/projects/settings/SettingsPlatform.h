#ifndef BRIVANE_SETTINGS_SETTINGS_PLATFORM_H_
#define BRIVANE_SETTINGS_SETTINGS_PLATFORM_H_

// The few POSIX services the settings need, behind one narrow seam.

#include <string>

namespace brivane {
namespace settings_platform {

// The running executable's absolute path (/proc/self/exe); empty when it
// cannot be read.
std::string selfExecutablePath();

// The home folder of the real user's user-database entry; false when there
// is no entry or it names no folder.
bool userDatabaseHome(std::string& home);

// Makes path and its missing parents; each folder made here gets mode 0700,
// folders that exist are left as they are. False with error set when a
// part cannot be made or is not a folder.
bool makeFolders(const std::string& path, std::string& error);

// The whole file when it is a regular file of at most maxBytes; false when
// it is missing, larger, or cannot be read.
bool readFileLimited(const std::string& path, std::string::size_type maxBytes,
                     std::string& content);

// Sets the folder path (not a link) to mode 0700 when the effective user
// owns it; false when it is not such a folder or the mode cannot be set.
bool tightenOwnFolder(const std::string& path);

// Writes content to a fresh temporary file beside path (mkstemp, mode
// 0600), syncs it, renames it over path and syncs the folder, so that path
// holds either the old or the new content. False when any step before the
// rename's end fails; the temporary file is removed then.
bool replaceFile(const std::string& path, const std::string& content);

}  // namespace settings_platform
}  // namespace brivane

#endif  // BRIVANE_SETTINGS_SETTINGS_PLATFORM_H_
