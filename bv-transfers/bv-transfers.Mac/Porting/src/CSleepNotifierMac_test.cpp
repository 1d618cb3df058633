#include "CSleepNotifierMac.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <Poco/Delegate.h>
#include <gtest/gtest.h>

#include "CSleepPreventerMac.h"
#include "porting/PowerDriver.h"

namespace bv_transfers {
namespace {

using namespace power_driver;

// Records each notice and whether the power change it belongs to had
// already been allowed when the listener ran.
struct Listener {
  void onSleep(const void*, const bool& sleeping) {
    seen.push_back(sleeping);
    allowedBefore.push_back(powerChangeAllowedCount(lastNotificationId()));
    if (throwOnNotice) throw std::runtime_error("listener failed");
  }
  std::vector<bool> seen;
  std::vector<int> allowedBefore;
  bool throwOnNotice = false;
};

class SleepNotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    notifier.reset(ISleepNotifier::create());
    notifier->sleepEvent += Poco::delegate(&listener, &Listener::onSleep);
  }
  void TearDown() override {
    if (notifier)
      notifier->sleepEvent -= Poco::delegate(&listener, &Listener::onSleep);
  }
  Listener listener;
  std::unique_ptr<ISleepNotifier> notifier;
};

TEST_F(SleepNotifierTest, IdleSleepReportsTwiceAndAllowsAfterListeners) {
  const intptr_t can = postMessage(kMessageCanSystemSleep);
  const intptr_t will = postMessage(kMessageSystemWillSleep);
  EXPECT_EQ(listener.seen, (std::vector<bool>{true, true}));
  EXPECT_EQ(listener.allowedBefore, (std::vector<int>{0, 0}));
  EXPECT_EQ(powerChangeAllowedCount(can), 1);
  EXPECT_EQ(powerChangeAllowedCount(will), 1);
  const intptr_t on = postMessage(kMessageSystemHasPoweredOn);
  EXPECT_EQ(listener.seen, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(powerChangeAllowedCount(on), 0);  // nothing to allow on wake
}

TEST_F(SleepNotifierTest, VetoedSleepGivesNoFalseUntilPoweredOn) {
  postMessage(kMessageCanSystemSleep);
  postMessage(kMessageSystemWillNotSleep);
  postMessage(kMessageSystemWillPowerOn);
  EXPECT_EQ(listener.seen, (std::vector<bool>{true}));
  postMessage(kMessageSystemHasPoweredOn);
  EXPECT_EQ(listener.seen, (std::vector<bool>{true, false}));
}

TEST_F(SleepNotifierTest, ForcedSleepAndOtherMessages) {
  const intptr_t other = postMessage(0x12345678u);
  const intptr_t notSleep = postMessage(kMessageSystemWillNotSleep);
  EXPECT_TRUE(listener.seen.empty());
  EXPECT_EQ(powerChangeAllowedCount(other), 0);
  EXPECT_EQ(powerChangeAllowedCount(notSleep), 0);
  postMessage(kMessageSystemWillSleep);
  postMessage(kMessageSystemHasPoweredOn);
  EXPECT_EQ(listener.seen, (std::vector<bool>{true, false}));
}

TEST_F(SleepNotifierTest, ListenerExceptionIsSwallowed) {
  listener.throwOnNotice = true;
  EXPECT_NO_THROW(postMessage(kMessageCanSystemSleep));
  EXPECT_EQ(listener.seen.size(), 1u);
}

TEST_F(SleepNotifierTest, DestructionDeregisters) {
  const std::size_t before = registrationCount();
  notifier->sleepEvent -= Poco::delegate(&listener, &Listener::onSleep);
  notifier.reset();
  EXPECT_EQ(registrationCount(), before - 1);
  postMessage(kMessageSystemWillSleep);
  EXPECT_TRUE(listener.seen.empty());
}

TEST(SleepNotifierRegistrationTest, FailedRegistrationNeverReports) {
  const std::size_t before = registrationCount();
  setRegistrationFails(true);
  std::unique_ptr<ISleepNotifier> notifier(ISleepNotifier::create());
  setRegistrationFails(false);
  EXPECT_EQ(registrationCount(), before);
  Listener listener;
  notifier->sleepEvent += Poco::delegate(&listener, &Listener::onSleep);
  const intptr_t id = postMessage(kMessageCanSystemSleep);
  EXPECT_TRUE(listener.seen.empty());
  EXPECT_EQ(powerChangeAllowedCount(id), 0);
  notifier->sleepEvent -= Poco::delegate(&listener, &Listener::onSleep);
}

TEST(SleepNotifierRegistrationTest, EveryNotifierHearsEachMessage) {
  std::unique_ptr<ISleepNotifier> a(ISleepNotifier::create());
  std::unique_ptr<ISleepNotifier> b(ISleepNotifier::create());
  Listener la, lb;
  a->sleepEvent += Poco::delegate(&la, &Listener::onSleep);
  b->sleepEvent += Poco::delegate(&lb, &Listener::onSleep);
  const intptr_t id = postMessage(kMessageCanSystemSleep);
  EXPECT_EQ(la.seen, (std::vector<bool>{true}));
  EXPECT_EQ(lb.seen, (std::vector<bool>{true}));
  EXPECT_EQ(lb.allowedBefore, (std::vector<int>{1}));  // a allowed first
  EXPECT_EQ(powerChangeAllowedCount(id), 2);
  a->sleepEvent -= Poco::delegate(&la, &Listener::onSleep);
  b->sleepEvent -= Poco::delegate(&lb, &Listener::onSleep);
}

// A listener that signals when it runs and then blocks until released (or a
// bound passes), as a listener taking a manager's locks would.
struct BlockingListener {
  void onSleep(const void*, const bool&) {
    entered.set_value();
    released = release.wait_for(std::chrono::seconds(5)) ==
               std::future_status::ready;
    finished = true;
  }
  std::promise<void> entered;
  std::promise<void> releaser;
  std::shared_future<void> release = releaser.get_future().share();
  std::atomic<bool> released{false};
  std::atomic<bool> finished{false};
};

// The engine thread holds its lock and starts preventing sleep while a sleep
// notice is delivered whose listener waits for that lock: the assertion must
// not wait for the delivery.
TEST(SleepNotifierLockingTest, AssertionsDoNotWaitForARunningDelivery) {
  std::unique_ptr<ISleepNotifier> notifier(ISleepNotifier::create());
  BlockingListener listener;
  notifier->sleepEvent += Poco::delegate(&listener, &BlockingListener::onSleep);
  std::future<void> entered = listener.entered.get_future();
  std::thread poster([] { postMessage(kMessageCanSystemSleep); });
  ASSERT_EQ(entered.wait_for(std::chrono::seconds(5)),
            std::future_status::ready);

  std::unique_ptr<ISleepPreventer> preventer(ISleepPreventer::create());
  EXPECT_TRUE(preventer->startPreventing());
  EXPECT_TRUE(preventer->stopPreventing());
  listener.releaser.set_value();
  poster.join();
  EXPECT_TRUE(listener.released);  // not timed out waiting for us
  notifier->sleepEvent -= Poco::delegate(&listener, &BlockingListener::onSleep);
}

// Destroying a notifier from another thread waits until its running callback
// has returned, and nothing is delivered to it afterwards.
TEST(SleepNotifierLockingTest, DestructionWaitsForRunningDelivery) {
  std::unique_ptr<ISleepNotifier> notifier(ISleepNotifier::create());
  BlockingListener listener;
  notifier->sleepEvent += Poco::delegate(&listener, &BlockingListener::onSleep);
  std::future<void> entered = listener.entered.get_future();
  std::thread poster([] { postMessage(kMessageSystemWillSleep); });
  ASSERT_EQ(entered.wait_for(std::chrono::seconds(5)),
            std::future_status::ready);

  // Whenever the release comes, destruction returns only after the
  // delivery ended.
  std::atomic<bool> destroying{false};
  std::atomic<bool> finishedAtReturn{false};
  std::thread destroyer([&] {
    destroying = true;
    notifier.reset();
    finishedAtReturn = listener.finished.load();
  });
  for (int i = 0; i < 5000 && !destroying; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(destroying.load());
  // Time for the destructor to reach its wait; a slower one still sees
  // the check below hold.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  listener.releaser.set_value();
  destroyer.join();
  EXPECT_TRUE(finishedAtReturn.load()) << "destruction returned while the delivery ran";
  poster.join();
  EXPECT_TRUE(listener.finished);
  EXPECT_TRUE(listener.released);
  const intptr_t id = postMessage(kMessageSystemWillSleep);
  EXPECT_EQ(powerChangeAllowedCount(id), 0);
}

}  // namespace
}  // namespace bv_transfers
