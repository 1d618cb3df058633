#include "config/CCurlInitializer.h"

#include <unistd.h>

#include <cstdlib>

#include <Poco/File.h>
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "bv-test-support/LibraryTestEnvironment.h"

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

int failingGlobalInit(long) { return CURLE_FAILED_INIT; }

// In a fresh process, where libcurl was never set up: a failed set-up is
// reported by the library's initialiser, logged, and tried again by the
// next call, which then succeeds.
TEST(CCurlInitializerTest, FailedGlobalInitIsReportedAndRetried) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        alarm(30);
        const bv_test_support::LogSince log;
        CCurlInitializer::setGlobalInitForTesting(&failingGlobalInit);
        const bool failed = !CBvTransfersInitializer::initialize();
        CBvTransfersInitializer::unitialize();
        const bool logged = log.count("[Error] Libcurl initialization failure, libcurl error code2") == 1;
        CCurlInitializer::setGlobalInitForTesting(nullptr);
        const bool retried = CBvTransfersInitializer::initialize() &&
                             CSingleton<CCurlInitializer>::getInstance()->globalInitCalls() == 2;
        CBvTransfersInitializer::unitialize();
        Poco::File(bv_test_support::LibraryTestEnvironment::dir()).remove(true);  // no clean-up in the child
        std::_Exit(!failed ? 1 : !logged ? 2 : !retried ? 3 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace bv_transfers
