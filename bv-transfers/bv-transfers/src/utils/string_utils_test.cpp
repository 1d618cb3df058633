/*
 * Checks split on leading, doubled, trailing and absent delimiters, and that it adds to a vector
 * already holding something.
 */
#include "utils/string_utils.h"

#include <gtest/gtest.h>

#include "bv-test-support/LibraryTestEnvironment.h"

// The library log of the whole program, one temporary folder.
BV_LIBRARY_TEST_ENVIRONMENT(bv_test_support::kTestInactivityMs);

namespace bv_transfers {
namespace {

TEST(StringUtilsTest, SplitLeavesOutEmptyPieces) {
  struct Case {
    std::string text;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {";a;;b;", {"a", "b"}},
      {"a", {"a"}},
      {"", {}},
      {";;;", {}},
      {"Content-Type: x;Accept: */*", {"Content-Type: x", "Accept: */*"}},
  };
  // split appends, so each case needs its own empty vector; sharing one would carry the pieces of
  // earlier rows into the comparison.
  for (const Case& c : cases) {
    std::vector<std::string> pieces;
    string_utils::split(c.text, ';', pieces);
    EXPECT_EQ(pieces, c.pieces) << c.text;
  }
}

TEST(StringUtilsTest, SplitAppendsWithoutClearing) {
  std::vector<std::string> pieces = {"kept"};
  string_utils::split("x\ny", '\n', pieces);
  EXPECT_EQ(pieces, (std::vector<std::string>{"kept", "x", "y"}));
}

}  // namespace
}  // namespace bv_transfers
