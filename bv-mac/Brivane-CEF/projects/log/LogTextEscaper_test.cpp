/*
 * Checks the escaper with a table of inputs and exact outputs, and the cap with texts below, at
 * and above the limit.
 */
#include "log/LogTextEscaper.h"

#include <gtest/gtest.h>

namespace brivane {
namespace {

// The refused sequences come out byte by byte, each byte with its own escape. Backslashes are
// kept, so a typed "\n" and an escaped line feed look the same in the log.
TEST(LogTextEscaperTest, WritesEveryByteThatIsNotPrintableTextAsAnEscape) {
  const struct {
    // std::string and not a char pointer, so that the case with a NUL inside keeps all 7 bytes.
    std::string in;
    std::string out;
  } cases[] = {
      {"plain text 123 {\"a\":1}", "plain text 123 {\"a\":1}"},
      {"a\r\nb", "a\\r\\nb"},
      {"tab\there", "tab\\there"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"bell\x07 esc\x1b[31m del\x7f", "bell\\x07 esc\\x1B[31m del\\x7F"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"c1 \xC2\x85 nbsp \xC2\xA0", "c1 \\xC2\\x85 nbsp \xC2\xA0"},
      {"lone \x80 cont", "lone \\x80 cont"},
      {"cut \xE2\x82", "cut \\xE2\\x82"},
      {"overlong \xC0\xAF", "overlong \\xC0\\xAF"},
      {"surrogate \xED\xA0\x80", "surrogate \\xED\\xA0\\x80"},
      {"above max \xF4\x90\x80\x80", "above max \\xF4\\x90\\x80\\x80"},
      {"back\\slash stays", "back\\slash stays"},
  };
  for (const auto& c : cases) EXPECT_EQ(escapeLogText(c.in), c.out) << c.in;
}

TEST(LogTextEscaperTest, CapCutsAtACharacterBoundaryAndSaysHowLongTheTextWas) {
  EXPECT_EQ(capLogText("short", 10), "short");
  EXPECT_EQ(capLogText("0123456789", 10), "0123456789");
  EXPECT_EQ(capLogText("0123456789A", 10), "0123456789 [cut, 11 bytes in all]");
  // "\xE2\x82\xAC" would be split after two bytes: the whole sign goes.
  EXPECT_EQ(capLogText("abcd\xE2\x82\xAC", 6), "abcd [cut, 7 bytes in all]");
  // Plain ASCII needs no backing off, so exactly 4096 bytes remain and the notice starts right
  // there.
  const std::string cut = capLogText(std::string(10000, 'x'), kMaxLogTextBytes);
  EXPECT_EQ(cut.compare(0, kMaxLogTextBytes, std::string(kMaxLogTextBytes, 'x')), 0);
  EXPECT_EQ(cut.substr(kMaxLogTextBytes), " [cut, 10000 bytes in all]");
}

}  // namespace
}  // namespace brivane
