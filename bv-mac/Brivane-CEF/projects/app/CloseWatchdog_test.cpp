/*
 * Checks against the real clock which deadlines fire, counting them in an atomic because the
 * callback runs on the watchdog's thread.
 */
#include "app/CloseWatchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace brivane {
namespace {

bool waitFor(const std::function<bool()>& done, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  return done();
}

TEST(CloseWatchdog, EveryDeadlineFiresButACancelledLatestOne) {
  std::atomic<int> fired{0};
  CloseWatchdog watchdog([&] { ++fired; });
  watchdog.schedule(10);
  watchdog.schedule(20);
  EXPECT_TRUE(waitFor([&] { return fired == 2; }, 5000));

  watchdog.schedule(10);
  watchdog.schedule(30);
  // Removes the 30 ms entry; the 10 ms one takes the count from 2 to 3.
  watchdog.cancelLatest();  // the earlier one stays
  EXPECT_TRUE(waitFor([&] { return fired == 3; }, 5000));
  watchdog.cancelLatest();  // nothing left: no effect
}

TEST(CloseWatchdog, DeadlinesNotReachedNeverFireOnceItIsGone) {
  std::atomic<int> fired{0};
  {
    CloseWatchdog watchdog([&] { ++fired; });
    // One hour, so the destructor has to wake the thread, not wait it out.
    watchdog.schedule(60 * 60 * 1000);
  }
  EXPECT_EQ(0, fired);
}

}  // namespace
}  // namespace brivane
