/*
 * Checks the host name rules, the built-in probe against loopback, and change notices. The notice
 * tests replace the probe with one that reads an atomic flag, then flip the flag and call
 * triggerNetworkChange, which returns after the pass and its callbacks, so counts can be asserted
 * without sleeping.
 */
#include "platform/reachability/NetworkReachability.h"

#include <atomic>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "porting/ReachabilityDriver.h"

namespace bv_transfers {
namespace reachability {
namespace {

TEST(NetworkReachabilityTest, RefusedHostNames) {
  // 254 bytes is one over the limit; the 253 below is the longest name accepted.
  const std::string cases[] = {"", "a b", "a\nb", std::string(254, 'a'),
                               std::string("a\x7f", 2)};
  for (const std::string& host : cases)
    EXPECT_EQ(Target::createWithName(host), nullptr) << host;
  std::unique_ptr<Target> ok(Target::createWithName(std::string(253, 'a')));
  EXPECT_NE(ok, nullptr);
}

TEST(NetworkReachabilityTest, BuiltInProbeReachesLoopback) {
  // Numeric: no name server is asked.
  EXPECT_TRUE(probeHost("127.0.0.1"));
  std::unique_ptr<Target> t(Target::createWithName("127.0.0.1"));
  Flags flags = 0;
  ASSERT_TRUE(t->getFlags(flags));
  EXPECT_EQ(flags & kFlagReachable, kFlagReachable);
}

struct Counter {
  // Atomic because the callback writes on the monitor thread while the test reads on its own.
  std::atomic<int> calls{0};
  std::atomic<Flags> last{0};
  // Used only as a yes/no switch; the callback unschedules the target it is given.
  std::unique_ptr<Target>* unscheduleOwn = nullptr;
};

void onChange(Target* t, Flags flags, void* info) {
  Counter* c = static_cast<Counter*>(info);
  c->last = flags;
  c->calls++;
  if (c->unscheduleOwn) t->unschedule(RunLoop::current());
}

// Installs a probe for one scope: the probe reads the test's own stack, so
// it must be gone before the test's frame is, however the test ends.
class ScopedProbe {
 public:
  explicit ScopedProbe(std::atomic<bool>& up) {
    reachability_driver::setProbe([&up](const std::string&) { return up.load(); });
  }
  ~ScopedProbe() { reachability_driver::setProbe(nullptr); }
  ScopedProbe(const ScopedProbe&) = delete;
  ScopedProbe& operator=(const ScopedProbe&) = delete;
};

TEST(NetworkReachabilityTest, ScheduledTargetHearsChangesOnly) {
  std::atomic<bool> up{false};
  const ScopedProbe probe(up);
  // Declared before the target, so it outlives it: ~Target unschedules before the callback's info
  // goes away.
  Counter counter;
  std::unique_ptr<Target> t(Target::createWithName("host.test"));
  // A value the probe cannot give, to show that getFlags overwrites it.
  Flags flags = 1234;
  ASSERT_TRUE(t->getFlags(flags));
  EXPECT_EQ(flags, 0u);
  ASSERT_TRUE(t->setCallback(&onChange, &counter));
  ASSERT_TRUE(t->schedule(RunLoop::current()));
  reachability_driver::triggerNetworkChange();
  EXPECT_EQ(counter.calls.load(), 0);  // same as getFlags saw
  up = true;
  reachability_driver::triggerNetworkChange();
  EXPECT_EQ(counter.calls.load(), 1);
  EXPECT_EQ(counter.last.load(), kFlagReachable);
  EXPECT_TRUE(t->unschedule(RunLoop::current()));
  EXPECT_FALSE(t->unschedule(RunLoop::current()));
  up = false;
  // No target is left, so the pass probes nothing and the count stays at 1.
  reachability_driver::triggerNetworkChange();
  EXPECT_EQ(counter.calls.load(), 1);
}

TEST(NetworkReachabilityTest, CallbackMayUnscheduleItsOwnTarget) {
  std::atomic<bool> up{false};
  const ScopedProbe probe(up);
  Counter counter;
  std::unique_ptr<Target> t(Target::createWithName("host.test"));
  counter.unscheduleOwn = &t;
  Flags flags;
  t->getFlags(flags);
  t->setCallback(&onChange, &counter);
  ASSERT_TRUE(t->schedule(RunLoop::current()));
  up = true;
  // Returns only because unschedule does not wait on the monitor thread, where it would be waiting
  // for its own delivery to end.
  reachability_driver::triggerNetworkChange();
  EXPECT_EQ(counter.calls.load(), 1);
  EXPECT_EQ(reachability_driver::scheduledCount(), 0u);
}

}  // namespace
}  // namespace reachability
}  // namespace bv_transfers
