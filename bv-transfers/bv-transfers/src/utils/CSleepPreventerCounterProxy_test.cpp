/*
 * Watches the sleep counter through the power driver's number of held assertions and through the
 * library log. A step table covers the edges at 0 and 1, switches in the driver make creating or
 * releasing an assertion fail, threads exercise the locking, and the last test goes through the
 * shared instance. Each test has to end with no assertion held, because SetUp of the next one
 * requires it.
 */
#include "bv-transfers/CSleepPreventerCounterProxy.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bv-transfers/CSingleton.h"
#include "porting/PowerDriver.h"
#include "bv-test-support/LibraryTestEnvironment.h"

namespace bv_transfers {
namespace {

size_t linesWith(const char* text) {
  return static_cast<size_t>(bv_test_support::LibraryTestEnvironment::countLogLines(text));
}

// The driver's state is not tied to one test: SetUp refuses to begin with a leftover assertion,
// and TearDown switches the failures off even when a test stopped early.
class SleepPreventerCounterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(power_driver::heldAssertionCount(), 0u);
  }
  void TearDown() override {
    power_driver::setAssertionCreateFails(false);
    power_driver::setAssertionReleaseFails(false);
  }
};

TEST_F(SleepPreventerCounterTest, AwakeWhileAnyRequestIsHeld) {
  CSleepPreventerCounterProxy counter;
  enum Op { kInc, kDec };
  struct Step {
    Op op;
    size_t held;  // assertions held afterwards
    size_t starts, stops;  // log lines written so far by this test
  };
  const Step steps[] = {
      {kDec, 0, 0, 0},  // at 0 nothing happens
      {kInc, 1, 1, 0},
      {kInc, 1, 1, 0},
      {kDec, 1, 1, 0},  // one request left
      {kDec, 0, 1, 1},  // may sleep again
      {kDec, 0, 1, 1},  // a third decrement changes nothing
      {kInc, 1, 2, 1},  // counted from 0 again, not from -1
      {kDec, 0, 2, 2},
  };
  // The log may already hold such lines from earlier tests, so the steps are compared with the
  // difference from these starting counts.
  const size_t starts0 = linesWith("Start preventing sleep!");
  const size_t stops0 = linesWith("Stop preventing sleep!");
  int i = 0;
  for (const Step& s : steps) {
    if (s.op == kInc) {
      counter.sleepCounterIncrement();
    } else {
      counter.sleepCounterDecrement();
    }
    EXPECT_EQ(power_driver::heldAssertionCount(), s.held) << "step " << i;
    EXPECT_EQ(linesWith("Start preventing sleep!") - starts0, s.starts)
        << "step " << i;
    EXPECT_EQ(linesWith("Stop preventing sleep!") - stops0, s.stops)
        << "step " << i;
    ++i;
  }
  // The text with its level is found as often as the text alone, so no start line was logged at
  // another level.
  EXPECT_EQ(linesWith("[Information] Start preventing sleep!"),
            linesWith("Start preventing sleep!"));
}

TEST_F(SleepPreventerCounterTest, PreventerFailuresAreLoggedAndCountingGoesOn) {
  CSleepPreventerCounterProxy counter;
  const size_t startFailures0 = linesWith("Failed to start preventing sleep!");
  const size_t stopFailures0 = linesWith("Failed to stop preventing sleep!");

  power_driver::setAssertionCreateFails(true);
  counter.sleepCounterIncrement();
  EXPECT_EQ(linesWith("[Error] Failed to start preventing sleep!") -
                startFailures0,
            1u);
  EXPECT_EQ(power_driver::heldAssertionCount(), 0u);
  power_driver::setAssertionCreateFails(false);
  counter.sleepCounterIncrement();  // Counter is 1: no new attempt.
  EXPECT_EQ(power_driver::heldAssertionCount(), 0u);
  // The first call takes 2 to 1 and leaves the preventer alone. The second asks it to stop
  // although its start had failed; the single stop failure counted further down shows that this
  // logs no error.
  counter.sleepCounterDecrement();
  counter.sleepCounterDecrement();  // Back at 0.

  counter.sleepCounterIncrement();  // 0 -> 1 starts again.
  EXPECT_EQ(power_driver::heldAssertionCount(), 1u);
  power_driver::setAssertionReleaseFails(true);
  counter.sleepCounterDecrement();
  EXPECT_EQ(linesWith("[Error] Failed to stop preventing sleep!") -
                stopFailures0,
            1u);
  EXPECT_EQ(power_driver::heldAssertionCount(), 1u);
  power_driver::setAssertionReleaseFails(false);

  // The counter is 0 but the preventer still holds its assertion: it is not
  // started a second time, and the next 1 -> 0 releases it.
  counter.sleepCounterIncrement();
  EXPECT_EQ(power_driver::heldAssertionCount(), 1u);
  counter.sleepCounterDecrement();
  EXPECT_EQ(power_driver::heldAssertionCount(), 0u);
}

// Each thread makes 200 balanced pairs, so together they add nothing to the count. A lost update
// would leave it away from the 1 and 0 that the two checks at the end rely on.
TEST_F(SleepPreventerCounterTest, ConcurrentRequestsBalanceOut) {
  CSleepPreventerCounterProxy counter;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&counter] {
      for (int i = 0; i < 200; ++i) {
        counter.sleepCounterIncrement();
        counter.sleepCounterDecrement();
      }
    });
  }
  // Until this runs the count may return to 0 many times; afterwards it stays at 1 or more until
  // the last decrement, however the threads interleave.
  counter.sleepCounterIncrement();  // Held across all of them.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(power_driver::heldAssertionCount(), 1u);
  counter.sleepCounterDecrement();
  EXPECT_EQ(power_driver::heldAssertionCount(), 0u);
}

TEST_F(SleepPreventerCounterTest, OneSharedInstance) {
  CSleepPreventerCounterProxy* shared =
      CSingleton<CSleepPreventerCounterProxy>::getInstance();
  ASSERT_NE(shared, nullptr);
  shared->sleepCounterIncrement();
  // Takes the one counter from 1 to 2, so the decrement that follows leaves 1 and the assertion
  // stays held.
  CSingleton<CSleepPreventerCounterProxy>::getInstance()->sleepCounterIncrement();
  shared->sleepCounterDecrement();
  EXPECT_EQ(power_driver::heldAssertionCount(), 1u);
  CSingleton<CSleepPreventerCounterProxy>::getInstance()->sleepCounterDecrement();
  EXPECT_EQ(power_driver::heldAssertionCount(), 0u);
}

}  // namespace
}  // namespace bv_transfers
