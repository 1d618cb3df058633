/*
 * Checks the handle cache and handle ownership on a cache of the test's own, not the process-wide
 * instance. A lease ends with its scope, so each block's closing brace is the release that the
 * following count observes.
 */
#include "net/CCurlHandlesCache.h"

#include <gtest/gtest.h>

namespace bv_transfers {
namespace {

TEST(CCurlHandlesCacheTest, LeasesReuseReleaseAndInvalidate) {
  CCurlHandlesCache cache;
  CURL* first = nullptr;
  {
    CCurlCachedHandle a = cache.getHandle("h");
    CCurlCachedHandle b = cache.getHandle("h");
    CCurlCachedHandle other = cache.getHandle("other");
    ASSERT_NE(nullptr, a.get());
    EXPECT_NE(a.get(), b.get());
    first = a.get();
  }
  EXPECT_EQ(2u, cache.handleCount("h"));
  {
    CCurlCachedHandle again = cache.getHandle("h");
    // b is released before a, but a release leaves the list order alone, so a's handle is still
    // found first.
    EXPECT_EQ(first, again.get()) << "the first free handle of the list";
    again.markInvalid();
    CCurlCachedHandle second = cache.getHandle("h");
    EXPECT_NE(first, second.get()) << "an invalid handle is never handed out";
  }
  // Two handles less the invalid one, which was destroyed when its lease ended.
  EXPECT_EQ(1u, cache.handleCount("h"));
  EXPECT_EQ(1u, cache.handleCount("other"));

  CCurlHandle stranger;
  cache.releaseHandle(stranger);  // Not in the cache: ignored.
  cache.invalidateHandle(stranger);
  EXPECT_EQ(1u, cache.handleCount("h"));
}

TEST(CCurlHandleTest, CopyMovesOwnership) {
  CCurlHandle a;
  CURL* raw = a.get();
  // The copy empties its source, so one object at a time owns the raw handle.
  CCurlHandle b(a);
  EXPECT_EQ(nullptr, a.get());
  EXPECT_EQ(raw, b.get());
  EXPECT_EQ(static_cast<void*>(raw), static_cast<void*>(b));
}

TEST(CCurlHandleTest, CreateFailedExceptionText) {
  EXPECT_STREQ("Failed to create CURL handle", CCurlHandleCreateFailedException().what());
}

}  // namespace
}  // namespace bv_transfers
