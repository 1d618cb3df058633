/*
 * Pins down the exact text of the compact writer and what the parsers accept or refuse.
 */
#include "json/JsonText.h"

#include <string>

#include <gtest/gtest.h>

namespace brivane {
namespace {

TEST(JsonTextTest, CompactTextEndsWithOneLineFeedAndSortsKeys) {
  Json::Value object(Json::objectValue);
  object["b"] = 1;
  object["a"] = "x";
  EXPECT_EQ(jsonToString(object), "{\"a\":\"x\",\"b\":1}\n");
  EXPECT_EQ(jsonToString(Json::Value()), "null\n");
  EXPECT_EQ(jsonToString(Json::Value(Json::objectValue)), "{}\n");
}

TEST(JsonTextTest, ParsingRefusesWhatIsNotJsonWithoutThrowing) {
  Json::Value out;
  // A trailing comment does not make the text invalid, even for the reader that drops comments.
  EXPECT_TRUE(jsonFromString("{\"a\": [1, 2]} // a comment", out));
  EXPECT_EQ(out["a"][1].asInt(), 2);
  EXPECT_FALSE(jsonFromString("{\"a\":", out));
  EXPECT_FALSE(jsonFromString("not json", out));
  // Beyond the reader's nesting limit.
  EXPECT_FALSE(jsonFromString(std::string(100000, '['), out));
  // Nesting this deep makes jsoncpp throw rather than return false, so both entry points are
  // tried.
  EXPECT_FALSE(jsonFromStringWithComments(std::string(100000, '['), out));
}

}  // namespace
}  // namespace brivane
