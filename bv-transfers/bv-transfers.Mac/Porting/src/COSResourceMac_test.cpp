/*
 * Checks bookmark resources from end to end: a file URL becomes bookmark data, is encoded behind
 * the prefix, goes through the factory and comes back from getUrl. Malformed input must still give
 * an object, but one that yields no URL.
 */
#include "COSResourceMac.h"

#include <memory>
#include <sstream>
#include <string>

#include <Poco/Base64Encoder.h>
#include <gtest/gtest.h>

#include "bvt-core/string_convert.h"
#include "platform/bookmark/Bookmark.h"
#include "porting/PortingLib.h"

namespace bv_transfers {
namespace {

std::string base64(const std::string& bytes, int lineLength = 0) {
  std::ostringstream out;
  Poco::Base64Encoder enc(out);
  // 0 turns line breaks off.
  enc.rdbuf()->setLineLength(lineLength);
  enc << bytes;
  // Writes out the last incomplete group with its padding; without this the end of the data would
  // be missing.
  enc.close();
  return out.str();
}

std::string bookmarkUrlFor(const std::string& fileUrl, int lineLength = 0) {
  return "bookmark://" +
         base64(bookmark::createBookmarkData(fileUrl), lineLength);
}

std::string resolve(std::string url) {
  std::unique_ptr<IOSResource> res(IOSResource::create(url));
  EXPECT_NE(res, nullptr);
  // getUrl does not write to its argument when nothing was resolved, so this marker shows that
  // case.
  std::string out = "unchanged";
  res->acquire();
  res->getUrl(out);
  res->release();
  return out;
}

TEST(BookmarkResourceTest, RoundTripKeepsEscapesForPathConversion) {
  const std::string fileUrl = "file:///tmp/a%23b%3Fc%25d%20e.txt";
  EXPECT_EQ(resolve(bookmarkUrlFor(fileUrl)), fileUrl);
  EXPECT_EQ(resolve(bookmarkUrlFor(fileUrl, 8)), fileUrl);  // line breaks

  std::wstring wideUrl, path;
  string_convert::StringToWstring(resolve(bookmarkUrlFor(fileUrl)), wideUrl);
  // Must decode once: a second pass would meet "%d " and reject it as a broken escape.
  FileUrlToFilePath(wideUrl, path);
  EXPECT_EQ(path, L"/tmp/a#b?c%d e.txt");
}

TEST(BookmarkResourceTest, DecodingStopsAtFirstInvalidGroup) {
  const std::string fileUrl = "file:///tmp/abcdef";  // 18 bytes, no padding
  // A length divisible by 3 encodes without "=", so the invalid group directly follows complete
  // ones.
  ASSERT_EQ(fileUrl.size() % 3, 0u);
  EXPECT_EQ(resolve(bookmarkUrlFor(fileUrl) + "*!*!QUJD"), fileUrl);
}

TEST(BookmarkResourceTest, UnresolvedResourcesLeaveUrlAlone) {
  const std::string cases[] = {
      "file:///tmp/plain.txt",              // not a bookmark
      "xbookmark://" + base64("file:///a"),  // prefix not at position 0
      "bookmark://",                        // no data
      "bookmark://****",                    // nothing decodes
      "bookmark://" + base64("not a url"),
      "bookmark://" + base64("http://host/file"),
      "bookmark://" + base64("file:///tmp/%zz"),
      "bookmark://" + base64(std::string("file:///a\0b", 11)),
  };
  for (const std::string& url : cases) EXPECT_EQ(resolve(url), "unchanged") << url;
}

}  // namespace
}  // namespace bv_transfers
