/*
 * Checks both conversions against bytes and code points written as escapes. Valid text must
 * survive the trip to wide and back, while bad input must give one U+FFFD per offending byte or
 * wide character and leave its neighbours intact.
 */
#include "bvt-core/string_convert.h"

#include <gtest/gtest.h>

namespace bv_transfers {
namespace {

using string_convert::StringToWstring;
using string_convert::WStringToString;

TEST(StringConvert, EmptyInBothDirections) {
  // Filled beforehand, so the test fails if empty input returns early without clearing the output.
  std::wstring w = L"stale";
  StringToWstring("", w);
  EXPECT_TRUE(w.empty());
  std::string s = "stale";
  WStringToString(L"", s);
  EXPECT_TRUE(s.empty());
}

TEST(StringConvert, RoundTripsTextOutsideAscii) {
  // The last case passes its length of 10 explicitly, since a plain literal would end at the
  // embedded NUL; it shows that conversion goes by size.
  const std::string cases[] = {
      "plain ascii /tmp/a b.txt",
      "caf\xC3\xA9 na\xC3\xAFve",                  // accented letters
      "\xE6\x96\x87\xE4\xBB\xB6\xE5\xA4\xB9",      // CJK
      "\xF0\x9F\x98\x80 emoji \xF0\x9F\x93\x81",   // outside the BMP
      std::string("nul\0inside", 10),
  };
  for (const std::string& utf8 : cases) {
    std::wstring wide;
    StringToWstring(utf8, wide);
    std::string back;
    WStringToString(wide, back);
    EXPECT_EQ(utf8, back);
  }
}

TEST(StringConvert, OneWideCharPerCodePoint) {
  std::wstring w;
  // Sequences of 1, 2, 3 and 4 bytes: ten bytes in, four wide characters out. The last one needs a
  // wchar_t wider than 16 bits.
  StringToWstring("a\xC3\xA9\xE6\x96\x87\xF0\x9F\x98\x80", w);
  ASSERT_EQ(4u, w.size());
  EXPECT_EQ(L'a', w[0]);
  EXPECT_EQ(0xE9, static_cast<int>(w[1]));
  EXPECT_EQ(0x6587, static_cast<int>(w[2]));
  EXPECT_EQ(0x1F600, static_cast<int>(w[3]));
}

// Malformed UTF-8: each offending byte becomes one U+FFFD, nothing after it
// is lost.
TEST(StringConvert, MalformedUtf8IsReplacedNotTruncated) {
  struct Case {
    std::string in;
    std::wstring expected;
  };
  // The number of marks follows the bad bytes, not the sequences: the encoded surrogate ED A0 80
  // gives three, because after ED is refused neither A0 nor 80 can lead.
  const Case cases[] = {
      {"a\x80z", L"a\xFFFDz"},                          // stray continuation byte
      {"a\xC3", L"a\xFFFD"},                            // truncated at the end
      {"a\xE6\x96z", L"a\xFFFD\xFFFDz"},                // truncated in the middle
      {"\xC0\xAF", L"\xFFFD\xFFFD"},                    // overlong "/"
      {"\xED\xA0\x80", L"\xFFFD\xFFFD\xFFFD"},          // encoded surrogate
      {"\xF4\x90\x80\x80", L"\xFFFD\xFFFD\xFFFD\xFFFD"},// past U+10FFFF
      {"\xFF\xFE", L"\xFFFD\xFFFD"},                    // never valid
      {"ok\xC3\xA9\x80\xC3\xA9", L"ok\xE9\xFFFD\xE9"},  // valid around invalid
  };
  for (const Case& c : cases) {
    std::wstring out;
    StringToWstring(c.in, out);
    EXPECT_EQ(c.expected, out) << "input bytes: " << c.in.size();
  }
}

TEST(StringConvert, InvalidWideCharsAreReplacedNotTruncated) {
  std::wstring in = L"a";
  in.push_back(static_cast<wchar_t>(0xD800));      // lone surrogate
  in += L"b";
  in.push_back(static_cast<wchar_t>(0x110000));    // past the Unicode range
  // Covers a value that is negative where wchar_t is signed.
  in.push_back(static_cast<wchar_t>(-1));
  in += L"c";
  std::string out;
  WStringToString(in, out);
  // The literal is split because b and c are hex digits and would be read as part of the \xBD
  // escape.
  EXPECT_EQ("a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD" "c", out);
}

TEST(StringConvert, OutputIsReplacedNotAppended) {
  std::wstring w = L"old";
  StringToWstring("new", w);
  EXPECT_EQ(L"new", w);
  std::string s = "old";
  WStringToString(L"new", s);
  EXPECT_EQ("new", s);
}

}  // namespace
}  // namespace bv_transfers
