/*
 * Checks the path helpers on plain text, then the information of single files and the folder walk
 * on real files in a temporary folder that each test makes for itself. The file tests read back
 * the JSON objects that FileInfoCollector fills, and the walk test compares path and name pairs.
 * Failure is checked as well: a missing file leaves the output as it was, and a folder that cannot
 * be listed adds nothing.
 */
#include "bridges/FileInfoCollector.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "platform/FileUrl.h"

namespace brivane {
namespace {

using bv_test_support::TempDir;
using bv_test_support::writeFile;

TEST(FileInfoCollector, PathNamesTable) {
  struct Case {
    const char* path;
    const char* last;
    const char* parent;
  } cases[] = {
      {"/a/b.txt", "b.txt", "/a"}, {"/a/b/", "b", "/a"}, {"/a", "a", "/"}, {"/", "", "/"}, {"rel", "rel", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.last, FileInfoCollector::lastName(c.path)) << c.path;
    EXPECT_EQ(c.parent, FileInfoCollector::parentOf(c.path)) << c.path;
  }
}

TEST(FileInfoCollector, FileInfoRelativeToItsBase) {
  TempDir dir("bvinfo");
  ASSERT_EQ(0, ::mkdir(dir.file("top").c_str(), 0755));
  ASSERT_EQ(0, ::mkdir(dir.file("top/sub").c_str(), 0755));
  writeFile(dir.file("top/sub/f i.txt"), "abc");
  writeFile(dir.file("top/g.txt"), "");
  const std::string base = dir.file("top");
  Json::Value info;
  ASSERT_TRUE(FileInfoCollector::fillFileInfo(dir.file("top/sub/f i.txt"), "", &base, info));
  // Made by the same pathToFileUrl, so the test does not fix how the space in the name is written
  // in a URL.
  std::string expectedUrl;
  pathToFileUrl(dir.file("top/sub/f i.txt"), expectedUrl);
  EXPECT_EQ(expectedUrl, info["fileURL"].asString());
  EXPECT_EQ("f i.txt", info["name"].asString());
  EXPECT_EQ("sub", info["path"].asString());
  EXPECT_EQ(3u, info["size"].asUInt64());
  EXPECT_TRUE(info["size"].isUInt64());
  EXPECT_TRUE(info["modified"].isInt64());

  // g.txt lies directly in the base, so its "path" is null. The URL passed in comes back as it is,
  // though it does not name this file.
  ASSERT_TRUE(FileInfoCollector::fillFileInfo(dir.file("top/g.txt"), "file:///as/given", &base, info));
  EXPECT_TRUE(info["path"].isNull());
  EXPECT_EQ("file:///as/given", info["fileURL"].asString());
  ASSERT_TRUE(FileInfoCollector::fillFileInfo(dir.file("top/g.txt"), "", nullptr, info));
  EXPECT_TRUE(info["path"].isNull());

  // Starts as a string, not an object, so that a write to it on failure would show.
  Json::Value untouched("kept");
  EXPECT_FALSE(FileInfoCollector::fillFileInfo(dir.file("missing"), "", nullptr, untouched));
  EXPECT_EQ("kept", untouched.asString());
}

TEST(FileInfoCollector, WalkWithTheParentAsBaseAndALoopThatIsNotFollowed) {
  TempDir dir("bvwalk");
  ASSERT_EQ(0, ::mkdir(dir.file("root").c_str(), 0755));
  ASSERT_EQ(0, ::mkdir(dir.file("root/a").c_str(), 0755));
  ASSERT_EQ(0, ::mkdir(dir.file("root/a/b").c_str(), 0755));
  writeFile(dir.file("root/x.txt"), "x");
  writeFile(dir.file("root/a/y.txt"), "y");
  writeFile(dir.file("root/a/b/z.txt"), "z");
  // Two links back up: followed, each would double the walk at every level.
  ASSERT_EQ(0, ::symlink("..", dir.file("root/a/b/up").c_str()));
  ASSERT_EQ(0, ::symlink(dir.file("root").c_str(), dir.file("root/a/top").c_str()));
  // Its target does not exist, so the walk has neither a file nor a folder to report for it.
  ASSERT_EQ(0, ::symlink(dir.file("missing").c_str(), dir.file("root/dangling").c_str()));
  Json::Value files(Json::arrayValue);
  // The trailing slash must not change the base: it is still the parent of "root", so each "path"
  // begins with "root".
  FileInfoCollector::addDirectory(dir.file("root") + "/", true, files);
  std::vector<std::string> paths;
  for (const Json::Value& f : files) paths.push_back(f["path"].asString() + "/" + f["name"].asString());
  // The file system lists entries in no fixed order.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ((std::vector<std::string>{"root/a/b/z.txt", "root/a/y.txt", "root/x.txt"}), paths);

  Json::Value none(Json::arrayValue);
  FileInfoCollector::addDirectory(dir.file("missing"), false, none);
  // A regular file given as the folder adds nothing either.
  FileInfoCollector::addDirectory(dir.file("root/x.txt"), false, none);
  EXPECT_EQ(0u, none.size());
}

}  // namespace
}  // namespace brivane
