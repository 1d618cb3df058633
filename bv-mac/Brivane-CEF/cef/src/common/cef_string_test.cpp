/*
 * Tests CefString's conversions, comparisons and null handling. A table runs UTF-8 through UTF-16
 * and back, and separate cases cover wide text and a lone surrogate.
 */
#include "include/internal/cef_string.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  const char* name;
  std::string utf8;
  std::u16string utf16;
  std::string back;  // UTF-8 after a round trip
};

TEST(CefStringTest, ConvertsUtf8ToUtf16AndBack) {
  // Malformed rows do not come back as they went in: a refused byte becomes U+FFFD, which is EF BF
  // BD in UTF-8. ED A0 80 would decode to the surrogate D800, so ED is replaced, then A0 and 80 as
  // stray bytes, three in all.
  const Case cases[] = {
      {"ascii", "abc", u"abc", "abc"},
      {"empty", "", u"", ""},
      {"two-byte", "\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9", "\xC3\xA9t\xC3\xA9"},
      {"three-byte", "\xE2\x82\xAC", u"\u20AC", "\xE2\x82\xAC"},
      {"astral", "\xF0\x9F\x98\x80", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"stray continuation", "a\x80z", u"a\uFFFDz", "a\xEF\xBF\xBDz"},
      {"truncated", "a\xE2\x82", u"a\uFFFD\uFFFD", "a\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong", "\xC0\xAF", u"\uFFFD\uFFFD", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate encoded", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"nul inside", std::string("a\0b", 3), std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    CefString s(c.utf8);
    EXPECT_EQ(c.utf16, s.ToString16()) << c.name;
    EXPECT_EQ(c.back, s.ToString()) << c.name;
  }
}

TEST(CefStringTest, WideTextAndLoneSurrogates) {
  CefString wide(std::wstring(L"x\U0001F600y"));
  EXPECT_EQ(u"x\U0001F600y", wide.ToString16());
  EXPECT_EQ(std::wstring(L"x\U0001F600y"), wide.ToWString());

  // Joined from parts because a literal may not name a surrogate. The next unit is "b", not a low
  // surrogate, so D800 is replaced alone and "b" survives.
  CefString lone(std::u16string(u"a") + char16_t(0xD800) + u"b");
  EXPECT_EQ("a\xEF\xBF\xBD" "b", lone.ToString());
  EXPECT_EQ(std::wstring(L"a\uFFFDb"), lone.ToWString());
}

TEST(CefStringTest, EmptyNullAndComparison) {
  // The cast selects the const char* constructor; null must read as empty.
  CefString none(static_cast<const char*>(nullptr));
  EXPECT_TRUE(none.empty());
  CefString a("cefQuery");
  EXPECT_TRUE(a == CefString(std::wstring(L"cefQuery")));
  EXPECT_TRUE(a != "cefQueryCancel");
  EXPECT_TRUE(CefString("a") < CefString("b"));
  std::string converted = a;
  EXPECT_EQ("cefQuery", converted);
}

}  // namespace
