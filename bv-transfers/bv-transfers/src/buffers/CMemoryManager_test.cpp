#include "buffers/CMemoryManager.h"

#include <cstdint>

#include <gtest/gtest.h>

#include "bv-test-support/LibraryTestEnvironment.h"

// The library log of the whole program, one temporary folder.
BV_LIBRARY_TEST_ENVIRONMENT(bv_test_support::kTestInactivityMs);

namespace bv_transfers {
namespace {

using bv_test_support::LogLineCounter;

class MemoryManagerTest : public ::testing::Test {};

// Blocks are identified by offset from the pool's first block at 0.
TEST_F(MemoryManagerTest, FirstFitInAddressOrder) {
  const LogLineCounter tooBig("Too big memory block requested");
  CMemoryManager pool(100);
  char* a = pool.get(30);
  ASSERT_NE(nullptr, a);
  char* b = pool.get(30);
  char* c = pool.get(30);
  EXPECT_EQ(a + 30, b);
  EXPECT_EQ(a + 60, c);
  EXPECT_EQ(nullptr, pool.get(11));  // Only 10 left at the end.

  pool.release(b);  // Gaps: [30,60) and [90,100).
  EXPECT_EQ(a + 30, pool.get(20));
  EXPECT_EQ(nullptr, pool.get(11));
  EXPECT_EQ(a + 50, pool.get(10));  // The earlier of two fitting gaps.
  EXPECT_EQ(a + 90, pool.get(10));
  EXPECT_EQ(nullptr, pool.get(1));

  pool.release(a);
  EXPECT_EQ(a, pool.get(30));  // Gap before the first block.
  EXPECT_EQ(0, tooBig.added());
}

TEST_F(MemoryManagerTest, WholePoolAndTooBig) {
  const LogLineCounter tooBig(
      "Too big memory block requested. Requested size: 65, full memory pool size: 64");
  CMemoryManager pool(64);
  char* all = pool.get(64);
  ASSERT_NE(nullptr, all);
  pool.release(all);
  EXPECT_EQ(nullptr, pool.get(65));
  EXPECT_EQ(1, tooBig.added());
  EXPECT_EQ(all, pool.get(64));
}

TEST_F(MemoryManagerTest, AsMuchAsPossibleTakesTheLongestGap) {
  CMemoryManager pool(100);
  char* a = pool.get(10);  // [0,10)
  char* b = pool.get(20);  // [10,30)
  char* c = pool.get(10);  // [30,40)
  char* d = pool.get(20);  // [40,60)
  ASSERT_NE(nullptr, d);
  pool.release(b);  // Gaps: [10,30) 20, [60,100) 40.
  uint64_t size = 0;
  EXPECT_EQ(a + 60, pool.getAsMuchAsPossible(size));
  EXPECT_EQ(40u, size);
  EXPECT_EQ(a + 10, pool.getAsMuchAsPossible(size));
  EXPECT_EQ(20u, size);
  size = 7;
  EXPECT_EQ(nullptr, pool.getAsMuchAsPossible(size));
  EXPECT_EQ(7u, size);

  pool.release(a);  // Gaps of 10 at [0,10) and, after this, [30,40).
  pool.release(c);
  EXPECT_EQ(a, pool.getAsMuchAsPossible(size));  // First of equals.
  EXPECT_EQ(10u, size);
  EXPECT_EQ(c, pool.getAsMuchAsPossible(size));
  EXPECT_EQ(10u, size);
}

TEST_F(MemoryManagerTest, BadReleasesAreLoggedOrIgnored) {
  const LogLineCounter incorrect("Incorrect block pointer passed to release");
  CMemoryManager pool(32);
  pool.release(nullptr);
  char* a = nullptr;
  {
    char outside = 0;
    pool.release(&outside);  // No blocks yet: logged.
  }
  EXPECT_EQ(2, incorrect.added());

  a = pool.get(16);
  pool.release(a + 1);  // Not a block start: ignored, block stays.
  EXPECT_EQ(a + 16, pool.get(16));
  EXPECT_EQ(2, incorrect.added());
  pool.release(a);
  EXPECT_EQ(a, pool.get(16));
}

TEST_F(MemoryManagerTest, PageGranulesKeepEveryBlockOnAPage) {
  const uint64_t kPage = CMemoryManager::kPageBytes;
  CMemoryManager pool(8 * kPage, kPage);
  char* a = pool.get(1);
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(a) % kPage);
  char* b = pool.get(kPage + 1);  // Two pages.
  EXPECT_EQ(a + kPage, b);
  EXPECT_EQ(a + 3 * kPage, pool.get(kPage));
  EXPECT_EQ(nullptr, pool.get(4 * kPage + 1));  // Four pages left, not five.
  pool.release(b);
  uint64_t size = 0;
  EXPECT_EQ(a + 4 * kPage, pool.getAsMuchAsPossible(size));
  EXPECT_EQ(4 * kPage, size);
  EXPECT_EQ(a + kPage, pool.getAsMuchAsPossible(size));
  EXPECT_EQ(2 * kPage, size);
}

}  // namespace
}  // namespace bv_transfers
