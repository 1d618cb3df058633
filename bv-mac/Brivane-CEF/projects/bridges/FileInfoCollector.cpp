/*
 * Describes files as JSON objects for the page, one at a time or for a whole folder tree.
 * addDirectory settles which folder the relative paths start from, addDirectoryFiles walks the
 * tree, and fillFileInfo describes each regular file it finds. Entries that cannot be read are
 * logged and left out, so one bad entry does not stop the walk.
 */
#include "bridges/FileInfoCollector.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <vector>

#include "log/AppLog.h"
#include "platform/FileUrl.h"

namespace brivane {

namespace {

// Whole milliseconds, rounded down: 5 s and 999999999 ns give 5999.
int64_t millis(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000 + static_cast<int64_t>(t.tv_nsec) / 1000000;
}

bool isHiddenName(const std::string& name) { return !name.empty() && name[0] == '.'; }

// Creation time where the file system keeps one, else the last status change.
int64_t createdMillis(const std::string& path, const struct stat& st) {
#ifdef STATX_BTIME
  struct statx sx;
  // A successful call is not enough: the returned mask tells whether the file system supplied a
  // creation time, and without that bit the field must not be used.
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME)) {
    return static_cast<int64_t>(sx.stx_btime.tv_sec) * 1000 + sx.stx_btime.tv_nsec / 1000000;
  }
#else
  (void)path;
#endif
  return millis(st.st_ctim);
}

}  // namespace

// "/a/b//" becomes "/a/b", while "/" stays as it is, because the last character is kept.
std::string FileInfoCollector::withoutTrailingSlash(const std::string& path) {
  std::string out = path;
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// "/a/b/" gives "b" and a bare "x" gives "x"; the root has no name and gives an empty string.
std::string FileInfoCollector::lastName(const std::string& path) {
  const std::string trimmed = withoutTrailingSlash(path);
  const size_t slash = trimmed.rfind('/');
  if (trimmed == "/") return std::string();
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// "/a/b/" gives "/a", "/a" gives "/", and a name without a slash gives an empty string.
std::string FileInfoCollector::parentOf(const std::string& path) {
  const std::string trimmed = withoutTrailingSlash(path);
  const size_t slash = trimmed.rfind('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : trimmed.substr(0, slash);
}

// Leaves "out" untouched on failure. "path" is the file's folder relative to the base: for
// "/a/b/c/d.txt" and base "/a/b" it is "c". It stays null without a base, for a file directly in
// the base, and for one outside it.
bool FileInfoCollector::fillFileInfo(const std::string& path, const std::string& fileUrl, const std::string* base,
                                     Json::Value& out) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  Json::Value info(Json::objectValue);
  std::string url = fileUrl;
  if (url.empty()) pathToFileUrl(path, url);
  info["fileURL"] = url;
  info["name"] = lastName(path);
  info["path"] = Json::Value();
  if (base != nullptr) {
    const std::string folder = parentOf(path);
    const std::string root = withoutTrailingSlash(*base);
    // The closing slash keeps "/a/bc" from passing as a folder inside "/a/b". The root already
    // ends in one.
    const std::string prefix = root == "/" ? root : root + "/";
    if (folder != root && folder.compare(0, prefix.size(), prefix) == 0) {
      info["path"] = folder.substr(prefix.size());
    }
  }
  info["size"] = Json::Value(static_cast<Json::UInt64>(st.st_size));
  info["created"] = Json::Value(static_cast<Json::Int64>(createdMillis(path, st)));
  info["modified"] = Json::Value(static_cast<Json::Int64>(millis(st.st_mtim)));
  out = info;
  return true;
}

// For "/u/docs/x/a.txt" under the folder "/u/docs", "path" becomes "docs/x" when the base is the
// parent, otherwise "x".
void FileInfoCollector::addDirectory(const std::string& folder, bool baseIsParent, Json::Value& files) {
  const std::string dir = withoutTrailingSlash(folder);
  const std::string base = baseIsParent ? parentOf(dir) : dir;
  addDirectoryFiles(dir, base, files);
}

void FileInfoCollector::addDirectoryFiles(const std::string& folder, const std::string& base, Json::Value& files) {
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  // Skips hidden folders with all they contain, but not the base itself.
  if (isHiddenName(lastName(folder)) && folder != base) return;

  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    BRIVANE_LOG_WARNING("FileHandleChooser: folder " << folder << " cannot be read; its files are left out");
    return;
  }
  // All names are read and the folder closed before any subfolder is entered, so a deep tree does
  // not hold one open handle per level.
  std::vector<std::string> names;
  while (struct dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);

  const std::string prefix = folder == "/" ? folder : folder + "/";
  for (const std::string& name : names) {
    const std::string path = prefix + name;
    struct stat entry;
    // lstat looks at the link itself, which stat would follow unseen. For a link, the stat below
    // then overwrites the entry with its target's data, so the later type checks judge the target.
    if (::lstat(path.c_str(), &entry) != 0) {
      BRIVANE_LOG_WARNING("FileHandleChooser: " << path << " cannot be read; left out");
      continue;
    }
    if (S_ISLNK(entry.st_mode)) {
      // Links to files count as the files; links to folders are not walked
      // (they can loop, or lead anywhere).
      if (::stat(path.c_str(), &entry) != 0) {
        BRIVANE_LOG_WARNING("FileHandleChooser: link " << path << " leads nowhere; left out");
        continue;
      }
      if (S_ISDIR(entry.st_mode)) {
        BRIVANE_LOG_INFO("FileHandleChooser: link to a folder " << path << " is not followed");
        continue;
      }
    }
    if (S_ISDIR(entry.st_mode)) {
      // Passes the same base down, so paths at every depth start from the same folder.
      addDirectoryFiles(path, base, files);
    } else if (!S_ISREG(entry.st_mode)) {
      BRIVANE_LOG_WARNING("FileHandleChooser: " << path << " is not a regular file; left out");
    } else if (!isHiddenName(name)) {
      Json::Value info;
      if (fillFileInfo(path, std::string(), &base, info)) {
        files.append(info);
      } else {
        BRIVANE_LOG_WARNING("FileHandleChooser: " << path << " cannot be read; left out");
      }
    }
  }
}

}  // namespace brivane
