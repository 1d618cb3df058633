#include "CReachabilityCheckerRegistry.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace bv_transfers {
namespace {

struct FakeChecker : IReachabilityChecker {
  void initiateAsyncCheck() override {}
};

TEST(ReachabilityCheckerRegistryTest, RegisterUnregisterAndLookUp) {
  CReachabilityCheckerRegistry registry;
  FakeChecker a, b;
  EXPECT_FALSE(registry.isRegsiterred(&a));
  registry.registerReachabilityChecker(&a);
  registry.registerReachabilityChecker(&a);  // a second entry
  registry.registerReachabilityChecker(&b);
  EXPECT_TRUE(registry.isRegsiterred(&a));
  registry.unregisterReachabilityChecker(&a);  // removes every entry
  EXPECT_FALSE(registry.isRegsiterred(&a));
  EXPECT_TRUE(registry.isRegsiterred(&b));
  registry.unregisterReachabilityChecker(&a);  // absent: harmless
}

TEST(ReachabilityCheckerRegistryTest, CallRunsOnlyForRegistered) {
  CReachabilityCheckerRegistry registry;
  FakeChecker a;
  int calls = 0;
  EXPECT_FALSE(registry.callIfRegistered(&a, [&] { ++calls; }));
  registry.registerReachabilityChecker(&a);
  EXPECT_TRUE(registry.callIfRegistered(&a, [&] { ++calls; }));
  EXPECT_EQ(calls, 1);
  // Unregistering from inside the call (on its thread) does not wait for it.
  EXPECT_TRUE(registry.callIfRegistered(
      &a, [&] { registry.unregisterReachabilityChecker(&a); }));
  EXPECT_FALSE(registry.isRegsiterred(&a));
}

TEST(ReachabilityCheckerRegistryTest, UnregisterWaitsForRunningCall) {
  CReachabilityCheckerRegistry registry;
  FakeChecker a;
  registry.registerReachabilityChecker(&a);
  std::mutex mtx;
  std::condition_variable cv;
  bool inCall = false, release = false;
  std::atomic<bool> unregistered{false};
  std::atomic<bool> callDone{false};
  std::atomic<bool> callDoneAtReturn{false};

  std::thread caller([&] {
    registry.callIfRegistered(&a, [&] {
      std::unique_lock<std::mutex> lock(mtx);
      inCall = true;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
      callDone = true;
    });
  });
  {
    std::unique_lock<std::mutex> lock(mtx);
    cv.wait(lock, [&] { return inCall; });
  }
  std::atomic<bool> removing{false};
  std::thread remover([&] {
    removing = true;
    registry.unregisterReachabilityChecker(&a);
    callDoneAtReturn = callDone.load();
    unregistered = true;
  });
  // The remover has entered unregister once the entry is gone (bounded).
  for (int i = 0; i < 5000 && (!removing || registry.isRegsiterred(&a)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(removing.load());
  EXPECT_FALSE(registry.isRegsiterred(&a));  // new calls are already refused
  // ...and it stays blocked while the call runs (bounded poll).
  for (int i = 0; i < 50 && !unregistered; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(unregistered.load());
  {
    std::lock_guard<std::mutex> lock(mtx);
    release = true;
  }
  cv.notify_all();
  caller.join();
  remover.join();
  EXPECT_TRUE(unregistered.load());
  // Whatever the timing above: unregister returned after the call ended.
  EXPECT_TRUE(callDoneAtReturn.load());
}

}  // namespace
}  // namespace bv_transfers
