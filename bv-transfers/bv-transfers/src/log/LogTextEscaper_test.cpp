#include "log/LogTextEscaper.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace bv_transfers {
namespace {

TEST(LogTextEscaperTest, Table) {
  const struct {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"empty", "", ""},
      {"plain", "plain text ~!@#$%^&*()_+{}|:\"<>?`-=[]\\;',./", "plain text ~!@#$%^&*()_+{}|:\"<>?`-=[]\\;',./"},
      {"line breaks", "a\r\nb\rc\nd", "a\\r\\nb\\rc\\nd"},
      {"tab", "tab\there", "tab\\there"},
      {"nul", std::string("a\0b", 3), "a\\x00b"},
      {"escape", "\x1b[31mred", "\\x1B[31mred"},
      {"del", "a\x7f", "a\\x7F"},
      {"two-byte", "caf\xc3\xa9", "caf\xc3\xa9"},
      {"three-byte", "\xe2\x82\xac 5", "\xe2\x82\xac 5"},
      {"four-byte", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"largest code point", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
      {"latin-1", "M\xfcller \xff", "M\\xFCller \\xFF"},
      {"lone continuation", "\x80\xbf", "\\x80\\xBF"},
      {"overlong two-byte", "\xc0\xaf\xc1\xbf", "\\xC0\\xAF\\xC1\\xBF"},
      {"overlong three-byte", "\xe0\x80\xaf", "\\xE0\\x80\\xAF"},
      {"overlong four-byte", "\xf0\x8f\xbf\xbf", "\\xF0\\x8F\\xBF\\xBF"},
      {"surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
      {"five-byte form", "\xf8\x88\x80\x80\x80", "\\xF8\\x88\\x80\\x80\\x80"},
      {"truncated at the end", "x\xe2\x82", "x\\xE2\\x82"},
      // The byte that broke a sequence starts over: here it is plain text.
      {"truncated before text", "\xe2\x82z\xc3", "\\xE2\\x82z\\xC3"},
      {"broken by a lead byte", "\xc3\xc3\xa9", "\\xC3\xc3\xa9"},
      {"C1 control", "a\xc2\x85z\xc2\x9b", "a\\xC2\\x85z\\xC2\\x9B"},
      {"first printable after C1", "\xc2\xa0", "\xc2\xa0"},
      {"line separators", "a\xe2\x80\xa8" "b\xe2\x80\xa9", "a\\xE2\\x80\\xA8b\\xE2\\x80\\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(escapeLogText(c.in), c.out) << c.name;
}

TEST(LogTextEscaperTest, EveryByteAloneIsPrintableAscii) {
  for (int b = 0; b < 256; ++b) {
    const std::string out = escapeLogText(std::string(1, static_cast<char>(b)));
    for (char c : out) {
      EXPECT_TRUE(c >= 0x20 && c < 0x7f) << "byte " << b << " gave " << out;
    }
    if (b >= 0x20 && b < 0x7f) {
      EXPECT_EQ(out, std::string(1, static_cast<char>(b)));
    } else if (b != '\r' && b != '\n' && b != '\t') {
      char expected[5];
      std::snprintf(expected, sizeof(expected), "\\x%02X", b);
      EXPECT_EQ(out, expected);
    }
  }
}

}  // namespace
}  // namespace bv_transfers
