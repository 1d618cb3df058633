#ifndef BRIVANE_BRIDGES_FILE_INFO_COLLECTOR_H_
#define BRIVANE_BRIDGES_FILE_INFO_COLLECTOR_H_

#include <string>

#include <json/value.h>

namespace brivane {

// Builds the page's file information objects ("fileURL", "name", "path",
// "size", "created", "modified") for files and for folder trees.
class FileInfoCollector {
 public:
  // Information of one file into out; false (out untouched) when it cannot
  // be read. fileUrl empty: made from path. base null: no base folder, so
  // "path" is null; else "path" is the file's folder relative to *base
  // (null when the file lies directly in it).
  static bool fillFileInfo(const std::string& path, const std::string& fileUrl, const std::string* base,
                           Json::Value& out);

  // Appends the information of every regular file under folder, depth
  // first in the order the file system lists them, to files (an array).
  // The base is the folder itself, or its parent with baseIsParent (so that
  // every "path" begins with the folder's own name). Hidden files and
  // hidden sub-folders are left out, and so, with a log line each, are
  // links to folders (never followed), FIFOs, devices and sockets, and
  // folders or files that cannot be read.
  static void addDirectory(const std::string& folder, bool baseIsParent, Json::Value& files);

  // The last name of a path ("/a/b/" and "/a/b" both give "b").
  static std::string lastName(const std::string& path);
  // path without trailing slashes ("/" stays).
  static std::string withoutTrailingSlash(const std::string& path);
  // The folder that holds path ("/a/b" gives "/a"; "/a" gives "/").
  static std::string parentOf(const std::string& path);

 private:
  static void addDirectoryFiles(const std::string& folder, const std::string& base, Json::Value& files);
};

}  // namespace brivane

#endif  // BRIVANE_BRIDGES_FILE_INFO_COLLECTOR_H_
