/*
 * Pins the URL rules with a table of accepted and refused addresses, then checks the scheme parser
 * on its own, including inputs for which it must return the empty text.
 */
#include "platform/UrlPolicy.h"

#include <gtest/gtest.h>

namespace brivane {
namespace {

TEST(UrlPolicy, OnlyHttpAndHttpsWithAHostMayBeOpened) {
  struct Case {
    const char* url;
    bool openable;
  } cases[] = {
      {"https://example.com/", true},
      {"http://example.com/a?b=1#c", true},
      {"HTTPS://EXAMPLE.COM", true},
      {"https://user@example.com:8443/x", true},
      {"file:///etc/passwd", false},
      {"FILE:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"brivane-x://do/something", false},
      {"mailto:someone@example.com", false},
      {"ftp://example.com/", false},
      {"http://", false},
      {"http:///path-only", false},
      {"https://exa mple.com/", false},
      {"https://example.com/\xC3\xA9", false},
      {"https://example.com/\n", false},
      {"//example.com/", false},
      {"example.com", false},
      {"", false},
  };
  // The streamed URL names the failing row, since one loop covers the whole table and EXPECT_EQ
  // carries on after a failure.
  for (const Case& c : cases) EXPECT_EQ(c.openable, isOpenableUrl(c.url)) << c.url;
}

TEST(UrlPolicy, SchemeIsLowerCasedAndEmptyWithoutOne) {
  EXPECT_EQ("javascript", urlScheme("JavaScript:alert(document.cookie)"));
  EXPECT_EQ("brivane-x", urlScheme("brivane-x://secret/token"));
  EXPECT_EQ("svn+ssh", urlScheme("svn+ssh://h/"));
  EXPECT_EQ("", urlScheme("no scheme here"));
  // A digit counts only after the first character, so the leading 1 ends the scan at once.
  EXPECT_EQ("", urlScheme("1http://x"));
  EXPECT_EQ("", urlScheme(":x"));
  EXPECT_EQ("", urlScheme("http"));
}

}  // namespace
}  // namespace brivane
