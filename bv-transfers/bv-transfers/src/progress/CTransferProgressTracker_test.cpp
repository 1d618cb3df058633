#include "progress/CTransferProgressTracker.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "progress/ProgressTestClock.h"

namespace bv_transfers {
namespace {

using progress_test::ManualClock;

constexpr int64_t kSecond = 1000000;

class TrackerTest : public ::testing::Test {
 protected:
  ManualClock clock;
  CTransferProgressTracker tracker{&clock};
};

TEST_F(TrackerTest, NeverStartedReportsNoSpeedAndNoEstimate) {
  EXPECT_FALSE(tracker.IsStarted());
  tracker.IncreaseTotal(5000);
  tracker.AddData(1000);
  clock.advance(60 * kSecond);
  tracker.AddData(1000);  // No stopwatch runs: no portion closes.
  EXPECT_EQ(0u, tracker.GetLastTransferSpeed());
  EXPECT_EQ(0u, tracker.GetAverageTransferSpeed());
  EXPECT_EQ(0u, tracker.GetEtaMs());
}

TEST_F(TrackerTest, StartReplacesOnlyANonZeroTotalAndKeepsTheCount) {
  struct Case {
    uint64_t firstTotal;
    uint64_t secondTotal;
    uint64_t expectedTotal;
  };
  const Case cases[] = {{5000, 0, 5000}, {5000, 3000, 3000}, {0, 7000, 7000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.secondTotal);
    ManualClock localClock;
    CTransferProgressTracker t(&localClock);
    t.Start(c.firstTotal);
    localClock.advance(kSecond);
    t.AddData(1000);  // 1 byte per ms over the run.
    t.Start(c.secondTotal);  // Running stopwatches run on.
    EXPECT_TRUE(t.IsStarted());
    EXPECT_EQ(1000u, t.GetLastTransferSpeed());
    EXPECT_EQ(localClock.nowEpochMs() + (c.expectedTotal - 1000), t.GetEtaMs());
  }
}

TEST_F(TrackerTest, SpeedBeforeTheFirstPortionIsTheRunAverage) {
  tracker.Start(0);
  clock.advance(999);
  tracker.AddData(10);
  EXPECT_EQ(0u, tracker.GetLastTransferSpeed());  // Below one millisecond.
  clock.advance(2 * kSecond - 999);
  tracker.AddData(2990);
  EXPECT_EQ(1500u, tracker.GetLastTransferSpeed());
  EXPECT_EQ(1500u, tracker.GetAverageTransferSpeed());
}

// 100000 bytes are counted before Start, so the run average (all bytes over
// the run) and a portion's speed (its own bytes over its whole milliseconds)
// tell apart which one is reported.
TEST_F(TrackerTest, PortionClosesAtFiveSecondsOverWholeMilliseconds) {
  struct Case {
    int64_t portionUs;
    uint32_t expectedSpeed;
  };
  const Case cases[] = {
      {4999999, 22004},  // Open: 110000 bytes / 4999 ms.
      {5000000, 2000},   // Closed: 10000 bytes / 5000 ms.
      {5000999, 2000},   // The 999 us below a millisecond are dropped.
      {5002000, 1999},   // 10000 / 5002 ms.
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.portionUs);
    ManualClock localClock;
    CTransferProgressTracker t(&localClock);
    t.AddData(100000);
    t.Start(0);
    localClock.advance(4 * kSecond);
    t.AddData(5000);
    localClock.advance(c.portionUs - 4 * kSecond);
    t.AddData(5000);
    EXPECT_EQ(c.expectedSpeed, t.GetLastTransferSpeed());
  }
}

TEST_F(TrackerTest, ClosedPortionSpeedHoldsThroughAStallUntilTheNextCloses) {
  tracker.AddData(100000);
  tracker.Start(200000);
  clock.advance(5 * kSecond);
  tracker.AddData(10000);  // Closes: 2 bytes per ms.
  clock.advance(60 * kSecond);
  EXPECT_EQ(2000u, tracker.GetLastTransferSpeed());
  EXPECT_EQ(clock.nowEpochMs() + 90000 / 2, tracker.GetEtaMs());

  // The next portion starts when the last one closed; a data-less stall
  // still counts toward it.
  tracker.AddData(6500);  // Closes over 60 s: 6500 / 60000 ms.
  EXPECT_EQ(108u, tracker.GetLastTransferSpeed());
  clock.advance(3 * kSecond);
  tracker.AddData(3000);
  EXPECT_EQ(108u, tracker.GetLastTransferSpeed());
  clock.advance(2 * kSecond);
  tracker.AddData(2000);
  EXPECT_EQ(1000u, tracker.GetLastTransferSpeed());
}

TEST_F(TrackerTest, PortionWithoutBytesFallsBackToTheRunAverage) {
  tracker.AddData(100000);
  tracker.Start(150000);
  clock.advance(5 * kSecond);
  tracker.AddData(0);  // Closes with speed 0.
  EXPECT_EQ(20000u, tracker.GetLastTransferSpeed());
  EXPECT_EQ(clock.nowEpochMs() + 50000 / 20, tracker.GetEtaMs());
}

TEST_F(TrackerTest, PausedTimeDoesNotLowerTheAverage) {
  tracker.Start(20000);
  clock.advance(2 * kSecond);
  tracker.AddData(4000);
  tracker.Pause();
  clock.advance(100 * kSecond);
  tracker.AddData(0);  // Paused: the portion stopwatch is stopped at zero.
  EXPECT_EQ(2000u, tracker.GetLastTransferSpeed());
  EXPECT_EQ(clock.nowEpochMs() + 16000 / 2, tracker.GetEtaMs());

  tracker.Resume();
  clock.advance(2 * kSecond);
  tracker.AddData(2000);
  EXPECT_EQ(1500u, tracker.GetLastTransferSpeed());  // 6000 / 4000 ms.
  EXPECT_TRUE(tracker.IsStarted());
}

TEST_F(TrackerTest, PauseDropsThePortionAndResumeStartsAFullNewOne) {
  tracker.Start(0);
  clock.advance(5 * kSecond);
  tracker.AddData(15000);  // Closes: 3 bytes per ms; run average the same.
  clock.advance(4 * kSecond);
  tracker.AddData(1000);
  tracker.Pause();
  EXPECT_EQ(1777u, tracker.GetLastTransferSpeed());  // 16000 / 9000 ms.

  tracker.Resume();
  clock.advance(2 * kSecond);
  tracker.AddData(1000);  // Only 2 s into the new portion.
  EXPECT_EQ(1545u, tracker.GetLastTransferSpeed());  // 17000 / 11000 ms.
  clock.advance(3 * kSecond - 1);
  tracker.AddData(1000);
  EXPECT_EQ(1285u, tracker.GetLastTransferSpeed());  // 18000 / 13999 ms.
  clock.advance(1);
  tracker.AddData(3000);  // Closes: bytes since Resume / 5000 ms.
  EXPECT_EQ(1000u, tracker.GetLastTransferSpeed());
}

TEST_F(TrackerTest, StopClearsCountsAndTimeButKeepsTheTotal) {
  tracker.Start(10000);
  clock.advance(5 * kSecond);
  tracker.AddData(4000);
  tracker.Stop();
  EXPECT_FALSE(tracker.IsStarted());
  EXPECT_EQ(0u, tracker.GetLastTransferSpeed());
  EXPECT_EQ(0u, tracker.GetEtaMs());

  clock.advance(30 * kSecond);
  tracker.Start(0);
  clock.advance(kSecond);
  tracker.AddData(1000);
  EXPECT_EQ(1000u, tracker.GetLastTransferSpeed());
  EXPECT_EQ(clock.nowEpochMs() + 9000, tracker.GetEtaMs());
}

TEST_F(TrackerTest, EstimateIsAbsoluteEpochMillisecondsOrZero) {
  struct Case {
    uint64_t total;
    int64_t transferred;
    uint64_t remainingMs;  // 0: no estimate.
  };
  const Case cases[] = {
      {10000, 4000, 3000},  // 6000 bytes at 2 bytes per ms.
      {4002, 4000, 1},
      {4001, 4000, 0},  // Within a millisecond of the end.
      {4000, 4000, 0},  // Done.
      {1000, 4000, 0},  // Counted beyond the total.
      {10000, 0, 0},    // No speed.
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    ManualClock localClock;
    CTransferProgressTracker t(&localClock);
    t.Start(c.total);
    localClock.advance(2 * kSecond);
    t.AddData(c.transferred);
    const uint64_t expected =
        c.remainingMs == 0 ? 0 : localClock.nowEpochMs() + c.remainingMs;
    EXPECT_EQ(expected, t.GetEtaMs());
  }
  // The wall clock in whole milliseconds, independent of the helper.
  tracker.Start(10000);
  clock.advance(2 * kSecond);
  tracker.AddData(4000);
  const uint64_t nowMs = static_cast<uint64_t>(
      (ManualClock::kEpochStartUs + clock.monotonicMicroseconds()) / 1000);
  EXPECT_EQ(nowMs + 3000, tracker.GetEtaMs());
  EXPECT_GT(tracker.GetEtaMs(), 1700000000000u);
}

TEST_F(TrackerTest, DecreaseBytesTransferedFloorsAtZeroAndReopensThePortion) {
  struct Case {
    uint64_t n;
    uint32_t speedAfter;  // Run average of what is left over 5000 ms.
  };
  const Case cases[] = {{3000, 400}, {5000, 0}, {9000, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    ManualClock localClock;
    CTransferProgressTracker t(&localClock);
    t.Start(0);
    localClock.advance(5 * kSecond);
    t.AddData(5000);  // Closes: 1000 bytes per second.
    t.DecreaseBytesTransfered(c.n);
    EXPECT_EQ(c.speedAfter, t.GetLastTransferSpeed());
    localClock.advance(5 * kSecond);
    t.AddData(2500);  // Counts from the reduced count: 2500 / 5000 ms.
    EXPECT_EQ(500u, t.GetLastTransferSpeed());
  }
}

TEST_F(TrackerTest, DecreaseTotalReopensThePortionAndFloorsAtZero) {
  tracker.Start(10000);
  clock.advance(kSecond);
  tracker.AddData(1000);
  tracker.DecreaseTotal(4000);
  EXPECT_EQ(clock.nowEpochMs() + 5000, tracker.GetEtaMs());
  clock.advance(4 * kSecond);
  tracker.AddData(4000);  // Closes over 5 s with the bytes since the decrease.
  EXPECT_EQ(800u, tracker.GetLastTransferSpeed());

  tracker.DecreaseTotal(1000000);
  EXPECT_EQ(0u, tracker.GetEtaMs());  // Not a date far in the future.
  tracker.IncreaseTotal(9000);
  EXPECT_EQ(clock.nowEpochMs() + 4000 * 10 / 8, tracker.GetEtaMs());
}

TEST_F(TrackerTest, NegativeDeltasRollBytesBack) {
  // Within the open portion: the portion counts the net bytes.
  tracker.Start(0);
  clock.advance(4 * kSecond);
  tracker.AddData(8000);
  clock.advance(kSecond);
  tracker.AddData(-3000);
  EXPECT_EQ(1000u, tracker.GetLastTransferSpeed());

  // Beyond the bytes of the open portion: the portion closes empty and the
  // run average of what is left is reported.
  ManualClock clock2;
  CTransferProgressTracker t2(&clock2);
  t2.AddData(50000);
  t2.Start(0);
  clock2.advance(5 * kSecond);
  t2.AddData(-20000);
  EXPECT_EQ(6000u, t2.GetLastTransferSpeed());

  // Beyond everything counted: the count stops at 0.
  ManualClock clock3;
  CTransferProgressTracker t3(&clock3);
  t3.Start(10000);
  t3.AddData(1000);
  t3.AddData(-5000);
  t3.AddData(std::numeric_limits<int64_t>::min());
  clock3.advance(2 * kSecond);
  t3.AddData(2000);
  EXPECT_EQ(1000u, t3.GetLastTransferSpeed());
  EXPECT_EQ(clock3.nowEpochMs() + 8000, t3.GetEtaMs());
}

TEST_F(TrackerTest, ConcurrentFeedersAndReadersKeepAnExactCount) {
  constexpr int kFeeders = 4;
  constexpr int kRounds = 25000;  // Net +1 byte per round.
  tracker.Start(1000000);
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kFeeders; ++i) {
    threads.emplace_back([this] {
      for (int r = 0; r < kRounds; ++r) {
        tracker.AddData(2);
        tracker.AddData(-1);
      }
    });
  }
  // Moves time so that portions close while the feeders run.
  threads.emplace_back([this] {
    for (int s = 0; s < 1000; ++s) {
      clock.advance(100000);
      std::this_thread::yield();
    }
  });
  std::thread reader([this, &done] {
    while (!done.load()) {
      (void)tracker.GetLastTransferSpeed();
      (void)tracker.GetEtaMs();
      (void)tracker.IsStarted();
    }
  });
  for (std::thread& t : threads) t.join();
  done.store(true);
  reader.join();

  // 100000 bytes over 100 s of run time.
  tracker.Pause();
  EXPECT_EQ(1000u, tracker.GetAverageTransferSpeed());
  EXPECT_EQ(1000u, tracker.GetLastTransferSpeed());
  EXPECT_EQ(clock.nowEpochMs() + 900000, tracker.GetEtaMs());
}

TEST(CTransferProgressTrackerRealClockTest, DefaultTrackerRuns) {
  CTransferProgressTracker tracker;
  tracker.Start(100);
  tracker.AddData(100);
  EXPECT_TRUE(tracker.IsStarted());
  EXPECT_EQ(0u, tracker.GetEtaMs());  // Nothing left.
  tracker.Stop();
  EXPECT_FALSE(tracker.IsStarted());
}

}  // namespace
}  // namespace bv_transfers
