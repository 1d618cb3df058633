/*
 * Checks the conversion in both directions, first on a table of paths that need not exist, then on
 * a real temporary folder, and last on URLs with a query, a fragment or a host.
 */
#include "platform/FileUrl.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "bv-test-support/TempDir.h"

namespace brivane {
namespace {

using bv_test_support::TempDir;

TEST(FileUrl, PathsBecomeEscapedFileUrlsAndBack) {
  struct Case {
    const char* path;
    const char* url;
  } cases[] = {
      {"/tmp/plain.txt", "file:///tmp/plain.txt"},
      {"/tmp/a b/c d.txt", "file:///tmp/a%20b/c%20d.txt"},
      {"/tmp/\xC3\xA9t\xC3\xA9.pdf", "file:///tmp/%C3%A9t%C3%A9.pdf"},
      {"/tmp/100%.txt", "file:///tmp/100%25.txt"},
      {"/tmp/what?#.txt", "file:///tmp/what%3F%23.txt"},
      {"/tmp/keep(1)+$&,;=@~'.txt", "file:///tmp/keep(1)+$&,;=@~'.txt"},
      {"/tmp/quote\"<>\\.txt", "file:///tmp/quote%22%3C%3E%5C.txt"},
  };
  for (const Case& c : cases) {
    std::string url;
    pathToFileUrl(c.path, url);
    EXPECT_EQ(c.url, url) << c.path;
    std::string back;
    fileUrlToPath(url, back);
    EXPECT_EQ(c.path, back) << url;
  }
}

TEST(FileUrl, ExistingFolderEndsInSlashAndRelativePathIsMadeAbsolute) {
  TempDir dir("bvfileurl");
  std::string url;
  pathToFileUrl(dir.path(), url);
  EXPECT_EQ("file://" + dir.path() + "/", url);

  char* cwd = ::getcwd(nullptr, 0);
  // The expected URL relies on a temporary path without symbolic links, since getcwd returns the
  // resolved one. The working directory belongs to the whole process, so it is put back below.
  ASSERT_EQ(0, ::chdir(dir.path().c_str()));
  pathToFileUrl("name.txt", url);
  EXPECT_EQ("file://" + dir.path() + "/name.txt", url);
  ASSERT_EQ(0, ::chdir(cwd));
  ::free(cwd);
}

TEST(FileUrl, FileUrlToPathKeepsQueryAndFragmentDecoded) {
  std::string path;
  fileUrlToPath("file:///tmp/a%20b?x=1#frag", path);
  EXPECT_EQ("/tmp/a b?x=1#frag", path);
  // The host is dropped, not made part of the path.
  fileUrlToPath("file://localhost/tmp/x", path);
  EXPECT_EQ("/tmp/x", path);
}

}  // namespace
}  // namespace brivane
