/*
 * Checks the stopwatch against exact microsecond counts by moving a manual clock, then checks the
 * real clocks only by the order of their readings, since the values themselves cannot be
 * predicted.
 */
#include "progress/CProgressStopwatch.h"

#include <Poco/Timestamp.h>
#include <gtest/gtest.h>

#include "progress/CSystemProgressClock.h"
#include "progress/ProgressTestClock.h"

namespace bv_transfers {
namespace {

using progress_test::ManualClock;

TEST(CProgressStopwatchTest, KeepsTimeAcrossStopAndClearsOnReset) {
  ManualClock clock;
  CProgressStopwatch watch(&clock);
  clock.advance(100);
  EXPECT_EQ(0, watch.elapsed());
  EXPECT_FALSE(watch.isRunning());

  watch.start();
  clock.advance(300);
  watch.start();  // Running: keeps its time.
  clock.advance(200);
  EXPECT_EQ(500, watch.elapsed());
  watch.stop();
  // Time that passes while stopped is not counted, and the second stop below must not add these
  // 1000 us either.
  clock.advance(1000);
  EXPECT_EQ(500, watch.elapsed());
  watch.stop();
  EXPECT_EQ(500, watch.elapsed());

  watch.start();
  clock.advance(50);
  // The 500 us kept from before the stop plus the new 50.
  EXPECT_EQ(550, watch.elapsed());

  watch.restart();
  clock.advance(7);
  EXPECT_EQ(7, watch.elapsed());
  EXPECT_TRUE(watch.isRunning());

  watch.reset();
  EXPECT_EQ(0, watch.elapsed());
  EXPECT_FALSE(watch.isRunning());
}

TEST(CSystemProgressClockTest, ReadsMonotonicAndWallClocks) {
  const CSystemProgressClock& clock = CSystemProgressClock::instance();
  const int64_t first = clock.monotonicMicroseconds();
  // Equal is allowed, as both reads can fall within the same microsecond.
  EXPECT_LE(first, clock.monotonicMicroseconds());

  const int64_t before = Poco::Timestamp().epochMicroseconds();
  const int64_t wall = clock.epochMicroseconds();
  const int64_t after = Poco::Timestamp().epochMicroseconds();
  EXPECT_LE(before, wall);
  EXPECT_LE(wall, after);
}

}  // namespace
}  // namespace bv_transfers
