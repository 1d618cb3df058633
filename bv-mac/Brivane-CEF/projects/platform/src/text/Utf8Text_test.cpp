#include "text/Utf8Text.h"

#include <gtest/gtest.h>

namespace brivane {
namespace text {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

TEST(Utf8Text, InvalidSequencesAreReplacedAndValidTextKept) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a" + kFffd + "b"},
      {"\xC0\xAF", kFffd + kFffd},                 // overlong "/"
      {"\xED\xA0\x80", kFffd + kFffd + kFffd},     // a surrogate
      {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},  // past U+10FFFF
      {"\xE2\x82", kFffd + kFffd},                 // cut short at the end
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, validUtf8(c.in));
}

TEST(Utf8Text, TailStartsOnACharacterBoundary) {
  const std::string euro = "\xE2\x82\xAC";  // 3 bytes
  const std::string data = "ab" + euro + euro;  // 8 bytes
  EXPECT_EQ(data, utf8Tail(data, 100));
  EXPECT_EQ(data, utf8Tail(data, 8));
  EXPECT_EQ(euro + euro, utf8Tail(data, 6));
  EXPECT_EQ(euro, utf8Tail(data, 5));  // the cut falls after the lead byte
  EXPECT_EQ(euro, utf8Tail(data, 4));
  EXPECT_EQ(euro, utf8Tail(data, 3));
  EXPECT_EQ("", utf8Tail(data, 2));
  EXPECT_EQ("", utf8Tail(data, 0));
  // A run of stray continuation bytes longer than a character still ends.
  EXPECT_EQ(kFffd + kFffd + "z", utf8Tail(std::string(10, '\x80') + "z", 6));
}

}  // namespace
}  // namespace text
}  // namespace brivane
