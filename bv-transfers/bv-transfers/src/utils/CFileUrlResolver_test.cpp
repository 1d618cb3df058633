/*
 * Checks the resolver on a file URL, a plain path, good bookmarks and one whose data names no file
 * URL. Bookmarks are built by Base64-encoding a file URL, so the expected url and path are known
 * in advance. The keep argument is tried both null and set, since it decides who releases the
 * resource.
 */
#include "utils/CFileUrlResolver.h"

#include <memory>
#include <sstream>

#include <Poco/Base64Encoder.h>
#include <gtest/gtest.h>

#include "porting/IOSResource.h"
#include "bv-test-support/LibraryTestEnvironment.h"
#include "bvt-core/string_convert.h"

namespace bv_transfers {
namespace {

// On this platform bookmark data is the text of the file URL it names.
std::wstring bookmarkUrlFor(const std::string& fileUrl) {
  std::ostringstream out;
  Poco::Base64Encoder enc(out);
  // Poco's encoder breaks its output into lines by default; 0 turns that off, so no line break
  // lands inside the URL.
  enc.rdbuf()->setLineLength(0);
  enc << fileUrl;
  // Writes out the last incomplete group of three bytes with its padding; out.str() taken earlier
  // could lack the end.
  enc.close();
  std::wstring url;
  string_convert::StringToWstring("bookmark://" + out.str(), url);
  return url;
}

class FileUrlResolverTest : public ::testing::Test {
 protected:
  // The log lines of this test only.
  const bv_test_support::LogSince m_log;
};

TEST_F(FileUrlResolverTest, FileUrlsAndPlainPathsConvertDirectly) {
  struct Case {
    std::wstring url, path;
  };
  const Case cases[] = {
      {L"file:///tmp/a%20b/c%C3%A9.txt", L"/tmp/a b/c\u00e9.txt"},
      {L"/tmp/plain.txt", L"/tmp/plain.txt"},
  };
  for (const Case& c : cases) {
    // path starts as "old" so that a resolve that never wrote it would fail the check.
    std::wstring url = c.url, path = L"old";
    IOSResource* keep = nullptr;
    CFileUrlResolver::resolve(url, path, &keep);
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(url, c.url);
    EXPECT_EQ(keep, nullptr);
  }
}

TEST_F(FileUrlResolverTest, BookmarkIsReplacedByItsFileUrl) {
  std::wstring url = bookmarkUrlFor("file:///tmp/dl/r%C3%A9sum%C3%A9%20x.pdf");
  std::wstring path;
  CFileUrlResolver::resolve(url, path, nullptr);
  EXPECT_EQ(url, L"file:///tmp/dl/r%C3%A9sum%C3%A9%20x.pdf");
  EXPECT_EQ(path, L"/tmp/dl/r\u00e9sum\u00e9 x.pdf");
  EXPECT_EQ(m_log.count("Download file: Resolving bookmark: bookmark://"), 1);
  // The escapes are still there because the log shows the URL; only path is decoded.
  EXPECT_EQ(m_log.count("Bookmark resolved to: file:///tmp/dl/r%C3%A9sum%C3%A9%20x.pdf"), 1);
}

TEST_F(FileUrlResolverTest, KeptBookmarkResourceGoesToTheCaller) {
  std::wstring url = bookmarkUrlFor("file:///tmp/kept.bin");
  std::wstring path;
  IOSResource* keep = nullptr;
  CFileUrlResolver::resolve(url, path, &keep);
  ASSERT_NE(keep, nullptr);
  // Deletes the resource at the end of the test; release() is still a separate call that has to
  // come first.
  std::unique_ptr<IOSResource> owned(keep);
  std::string resourceUrl;
  owned->getUrl(resourceUrl);
  EXPECT_EQ(resourceUrl, "file:///tmp/kept.bin");
  EXPECT_EQ(path, L"/tmp/kept.bin");
  owned->release();
}

TEST_F(FileUrlResolverTest, UnresolvableBookmarkGivesNoFilePath) {
  std::wstring url = L"bookmark://bm90IGEgZmlsZSB1cmw=";  // "not a file url"
  const std::wstring original = url;
  std::wstring path = L"old";
  CFileUrlResolver::resolve(url, path, nullptr);
  EXPECT_EQ(url, original);
  EXPECT_TRUE(path.empty()) << std::string(path.begin(), path.end());
}

}  // namespace
}  // namespace bv_transfers
