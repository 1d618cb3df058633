// Sleep, wake and reachability handling of the manager base, driven
// through the porting layer's power and network test controls; the download
// manager serves as the concrete manager.

#include "bv-transfers/CTransferManagerBase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "bv-test-support/LibraryTestEnvironment.h"
#include "bv-transfers/CBvTransfersGlobalConfig.h"
#include "bv-transfers/CDownloadManager.h"
#include "groups/GroupTestSupport.h"
#include "managers/ManagerTestSupport.h"
#include "porting/PowerDriver.h"
#include "porting/ReachabilityDriver.h"

namespace bv_transfers {
namespace {

using bv_test_support::LogSince;

const char kSleepLine[] = "CTransferManagerBase: Received sleep notification, shutting down";
const char kWakeLine[] = "CTransferManagerBase: Received wakeup notification, initiating reachability check";
const char kResolvedLine[] = "CTransferManagerBase: host name resolved, starting up";
const char kEngineStart[] = "Initializing download engine";
const char kEngineStop[] = "Uninitializing download enigine";

class ManagerBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    group_test::clearTables();
    CBvTransfersGlobalConfig::getInstance()->setRestEndPointUrl("http://127.0.0.1:9");
    reachability_driver::setProbe([this](const std::string&) { return reachable.load(); });
    manager.reset(new CDownloadManager());
  }
  void TearDown() override {
    manager.reset();
    reachability_driver::setScheduleFails(false);
    reachability_driver::setProbe({});
  }
  static void sleepNow() { power_driver::postMessage(power_driver::kMessageSystemWillSleep); }
  static void wakeNow() { power_driver::postMessage(power_driver::kMessageSystemHasPoweredOn); }

  std::atomic<bool> reachable{true};
  std::unique_ptr<CDownloadManager> manager;
};

TEST_F(ManagerBaseTest, SleepStopsTheEngineAndWakeStartsItOnceTheHostAnswers) {
  manager->startup();
  LogSince since;
  sleepNow();
  EXPECT_EQ(1, since.count(kSleepLine));
  EXPECT_EQ(1, since.count(kEngineStop));
  wakeNow();
  EXPECT_EQ(1, since.count(kWakeLine));
  ASSERT_TRUE(manager_test::eventually([&] { return since.count(kEngineStart) == 1; }));
  EXPECT_EQ(1, since.count(kResolvedLine));
  // Once its destroy task ran, the answered checker is gone and a wake makes
  // a new one (a wake before that finds it and does nothing).
  sleepNow();
  ASSERT_TRUE(manager_test::eventually([&] {
    wakeNow();
    return since.count(kResolvedLine) >= 2;
  }));
  ASSERT_TRUE(manager_test::eventually([&] { return since.count(kEngineStart) >= 2; }));
}

TEST_F(ManagerBaseTest, AnUnreachableHostHoldsTheStartUntilItChangesAndOneCheckerServesTwoWakes) {
  reachable = false;
  LogSince since;
  sleepNow();
  wakeNow();
  wakeNow();
  EXPECT_EQ(2, since.count(kWakeLine));
  EXPECT_EQ(1u, reachability_driver::scheduledCount()) << "one checker for both wakes";
  EXPECT_EQ(0, since.count(kResolvedLine));
  reachable = true;
  reachability_driver::triggerNetworkChange();
  ASSERT_TRUE(manager_test::eventually([&] { return since.count(kEngineStart) == 1; }));
  EXPECT_EQ(1, since.count(kResolvedLine));
  ASSERT_TRUE(manager_test::eventually([] { return reachability_driver::scheduledCount() == 0u; }))
      << "the answered checker is destroyed";
}

TEST_F(ManagerBaseTest, AnAnswerGivenInsideTheCheckDoesNotLockTheManager) {
  // A check that cannot be scheduled answers on the waking thread at once.
  reachable = false;
  reachability_driver::setScheduleFails(true);
  std::future<void> woke = std::async(std::launch::async, [] { wakeNow(); });
  ASSERT_EQ(std::future_status::ready, woke.wait_for(std::chrono::seconds(30)));
  // The checker waits for a change that cannot come; sleep still works.
  LogSince since;
  sleepNow();
  EXPECT_EQ(1, since.count(kSleepLine));
}

TEST_F(ManagerBaseTest, ADestroyedManagerLeavesNoCheckerBehind) {
  reachable = false;
  sleepNow();
  wakeNow();
  ASSERT_EQ(1u, reachability_driver::scheduledCount());
  manager.reset();
  EXPECT_EQ(0u, reachability_driver::scheduledCount());
  // And one destroyed right after an answer, with its destroy task on its way.
  reachable = true;
  for (int i = 0; i < 5; ++i) {
    manager.reset(new CDownloadManager());
    wakeNow();
    manager.reset();
  }
  EXPECT_EQ(0u, reachability_driver::scheduledCount());
  LogSince since;
  sleepNow();
  wakeNow();
  EXPECT_EQ(0, since.count(kSleepLine)) << "a destroyed manager hears no notices";
}

}  // namespace
}  // namespace bv_transfers
