#include "config/CCurlInitializer.h"

#include <gtest/gtest.h>

#include "bv-transfers/CBvTransfersInitializer.h"
#include "bv-transfers/CSingleton.h"

namespace bv_transfers {
namespace {

TEST(CCurlInitializerTest, GlobalInitRunsOnceForRepeatedCalls) {
  CCurlInitializer* curl = CSingleton<CCurlInitializer>::getInstance();
  ASSERT_NE(curl, nullptr);
  EXPECT_TRUE(curl->initialize());
  EXPECT_TRUE(curl->initialize());
  // The library's own initialiser reaches the same instance.
  EXPECT_TRUE(CBvTransfersInitializer::initialize());
  EXPECT_EQ(curl->globalInitCalls(), 1);
  CBvTransfersInitializer::unitialize();
}

}  // namespace
}  // namespace bv_transfers
