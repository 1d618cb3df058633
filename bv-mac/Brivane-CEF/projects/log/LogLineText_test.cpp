#include "log/LogLineText.h"

#include <string>

#include <gtest/gtest.h>

namespace brivane {
namespace {

TEST(LogLineTextTest, CapCutsAtACharacterBoundaryAndSaysHowLongTheTextWas) {
  EXPECT_EQ(capLogText("short", 10), "short");
  EXPECT_EQ(capLogText("0123456789", 10), "0123456789");
  EXPECT_EQ(capLogText("0123456789A", 10), "0123456789 [cut, 11 bytes in all]");
  // "\xE2\x82\xAC" would be split after two bytes: the whole sign goes.
  EXPECT_EQ(capLogText("abcd\xE2\x82\xAC", 6), "abcd [cut, 7 bytes in all]");
}

TEST(LogLineTextTest, LinesAreCappedThenEscaped) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain {\"a\":1} caf\xC3\xA9", "plain {\"a\":1} caf\xC3\xA9"},
      {"a\r\nb", "a\\r\\nb"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"latin-1 \xE9t\xE9", "latin-1 \\xE9t\\xE9"},
      {"esc\x1b[31m", "esc\\x1B[31m"},
  };
  for (const auto& c : cases) EXPECT_EQ(appLogLineText(c.in), c.out) << c.in;
  // The cap counts the text's own bytes, before escapes lengthen it.
  const std::string line = appLogLineText(std::string(10000, '\n'));
  EXPECT_EQ(line, [] {
    std::string expected;
    for (std::string::size_type i = 0; i < kMaxLogTextBytes; ++i) expected += "\\n";
    return expected + " [cut, 10000 bytes in all]";
  }());
}

}  // namespace
}  // namespace brivane
