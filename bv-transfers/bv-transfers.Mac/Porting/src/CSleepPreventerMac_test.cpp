/*
 * Tests the sleep preventer through a power driver that counts held assertions and can be told to
 * fail a create or a release. Each test compares what the preventer reports with what the driver
 * really holds, since the two can differ after a second start or after destruction.
 */
#include "CSleepPreventerMac.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "porting/PowerDriver.h"

namespace bv_transfers {
namespace {

using namespace power_driver;

class SleepPreventerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // These switches belong to the driver, not the fixture, and would make later tests fail if
    // left on.
    setAssertionCreateFails(false);
    setAssertionReleaseFails(false);
  }
  // Counts only what this test added. Some tests leave an assertion behind on purpose, so the
  // driver's total need not start at zero.
  std::size_t held() { return heldAssertionCount() - base; }

  std::size_t base = heldAssertionCount();
  std::unique_ptr<ISleepPreventer> preventer{ISleepPreventer::create()};
};

TEST_F(SleepPreventerTest, StartThenStopHoldsOneAssertion) {
  EXPECT_FALSE(preventer->isPreventing());
  ASSERT_TRUE(preventer->startPreventing());
  EXPECT_TRUE(preventer->isPreventing());
  EXPECT_EQ(held(), 1u);
  EXPECT_TRUE(preventer->stopPreventing());
  EXPECT_FALSE(preventer->isPreventing());
  EXPECT_EQ(held(), 0u);
  EXPECT_TRUE(preventer->stopPreventing());  // none held: no release
  EXPECT_EQ(held(), 0u);
}

TEST_F(SleepPreventerTest, AssertionIsNamedAndOn) {
  // Ids are handed out in order, so the next one is the last plus one.
  ASSERT_TRUE(preventer->startPreventing());
  bool found = false;
  // Tries ids 1 to 999 and checks the first one the driver knows; ids without an assertion are
  // skipped.
  for (uint32_t id = 1; id < 1000 && !found; ++id) {
    std::string type, name;
    uint32_t level = 0;
    if (!assertionInfo(id, type, level, name)) continue;
    found = true;
    EXPECT_EQ(type, "PreventUserIdleSystemSleep");
    EXPECT_EQ(level, 255u);
    EXPECT_EQ(name, "Brivane: Transfers are in progress");
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(preventer->stopPreventing());
}

TEST_F(SleepPreventerTest, FailedCreateHoldsNothing) {
  setAssertionCreateFails(true);
  EXPECT_FALSE(preventer->startPreventing());
  EXPECT_FALSE(preventer->isPreventing());
  EXPECT_EQ(held(), 0u);
}

TEST_F(SleepPreventerTest, FailedReleaseKeepsIdForRetry) {
  ASSERT_TRUE(preventer->startPreventing());
  setAssertionReleaseFails(true);
  EXPECT_FALSE(preventer->stopPreventing());
  // The preventer still knows the id after the failed release, which is what lets the second stop
  // below succeed.
  EXPECT_TRUE(preventer->isPreventing());
  EXPECT_EQ(held(), 1u);
  setAssertionReleaseFails(false);
  EXPECT_TRUE(preventer->stopPreventing());
  EXPECT_FALSE(preventer->isPreventing());
  EXPECT_EQ(held(), 0u);
}

// Two starts hold two assertions but the second id replaces the first. The first stop brings the
// count from 2 to 1, and the next one finds no id, returns true and leaves it at 1.
TEST_F(SleepPreventerTest, SecondStartKeepsOnlyTheNewerId) {
  ASSERT_TRUE(preventer->startPreventing());
  ASSERT_TRUE(preventer->startPreventing());
  EXPECT_EQ(held(), 2u);
  EXPECT_TRUE(preventer->stopPreventing());
  EXPECT_EQ(held(), 1u);  // the older assertion is no longer known
  EXPECT_TRUE(preventer->stopPreventing());
  EXPECT_EQ(held(), 1u);
}

TEST_F(SleepPreventerTest, DestructionLeavesAssertionHeld) {
  ASSERT_TRUE(preventer->startPreventing());
  // No stop comes first, so the count of 1 shows that the destructor releases nothing.
  preventer.reset();
  EXPECT_EQ(held(), 1u);
}

}  // namespace
}  // namespace bv_transfers
