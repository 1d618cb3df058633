#include "records/ThrottleLimit.h"

#include <gtest/gtest.h>

namespace bv_transfers {
namespace {

TEST(ThrottleLimit, ClampsInsteadOfTruncating) {
  struct Case {
    uint64_t configured;
    uint32_t engine;
  };
  const Case cases[] = {
      {0, 0},                                  // no limit stays no limit
      {1000000, 1000000},
      {0xFFFFFFFFull, 0xFFFFFFFFu},
      {0x100000000ull, 0xFFFFFFFFu},           // low bits would give 0 = unlimited
      {0x100000001ull, 0xFFFFFFFFu},           // low bits would give 1 B/s
      {0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.engine, throttleForEngine(c.configured)) << c.configured;
  }
}

}  // namespace
}  // namespace bv_transfers
