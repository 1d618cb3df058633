/*
 * Checks the digest against known MD5 values, fed whole, in pieces, and across reset and repeated
 * reads.
 */
#include "channels/CMd5Digest.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

namespace bv_transfers {
namespace {

TEST(Md5DigestTest, KnownDigestsWholeAndInPieces) {
  struct Case {
    std::string text, hex;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
      {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
  };
  for (const Case& c : cases) {
    // Names the failing case by at most its first 20 characters, which keeps the million-character
    // text out of the output.
    SCOPED_TRACE(c.text.substr(0, 20));
    CMd5Digest whole;
    whole.update(c.text.data(), c.text.size());
    EXPECT_EQ(c.hex, whole.hexDigest());
    // Uneven pieces, across the 64-byte block edges.
    CMd5Digest pieces;
    // Steps run 1, 4, 13, 40 and so on, the last piece cut to what is left: the 43-character text
    // goes in as 1, 4, 13 and 25. The empty text never enters the loop, so its digest is that of a
    // fresh context.
    for (size_t at = 0, step = 1; at < c.text.size(); at += step, step = step * 3 + 1)
      pieces.update(c.text.data() + at, std::min(step, c.text.size() - at));
    EXPECT_EQ(c.hex, pieces.hexDigest());
  }
}

TEST(Md5DigestTest, ResetStartsOverAndDigestLeavesTheStateAsItWas) {
  CMd5Digest d;
  d.update("ab", 2);
  EXPECT_EQ("187ef4436122d1cc2f40dc2b92f0eba0", d.hexDigest());
  d.update("c", 1);  // Goes on after a digest.
  EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", d.hexDigest());
  d.reset();
  EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", d.hexDigest());
  d.update("abc", 3);
  EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", d.hexDigest());
}

}  // namespace
}  // namespace bv_transfers
