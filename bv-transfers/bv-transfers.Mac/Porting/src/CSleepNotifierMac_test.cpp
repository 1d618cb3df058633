#include "CSleepNotifierMac.h"

#include <memory>
#include <stdexcept>
#include <vector>

#include <Poco/Delegate.h>
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace bv_transfers
