/*
 * Tests the macOS reachability checker against a driver whose probe, scheduling and network
 * changes are under the tests' control. The fixture installs a probe that answers from a shared
 * flag, creates a checker for one host and attaches a listener that records each answer with its
 * thread. A typical test sets the flag, calls initiateAsyncCheck, flips the flag and calls
 * triggerNetworkChange so that the host is probed again. It then compares the recorded answers and
 * threads, and scheduledCount, with what that path should give.
 */
#include "CReachabilityCheckerMac.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Delegate.h>
#include <gtest/gtest.h>

#include "CPortingLibMac.h"
#include "porting/PortingLib.h"
#include "porting/ReachabilityDriver.h"

namespace bv_transfers {
namespace {

using namespace reachability_driver;

// Answers on every thread, with the threads they came on.
struct Listener {
  void onAnswer(const void*, const bool& reachable) {
    // Counted before the pause, while finished is counted after the answer is stored, so the two
    // are equal exactly when no answer is in progress.
    entered++;
    if (pauseMs) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    std::lock_guard<std::mutex> lock(mtx);
    answers.push_back(reachable);
    threads.push_back(std::this_thread::get_id());
    finished++;
    cv.notify_all();
    // The lock is still held during the delete, so a thread in waitFor cannot return until the
    // checker is gone. The pointer is cleared first, so a later answer would not delete it again.
    if (deleteOnAnswer) {
      IReachabilityChecker* c = deleteOnAnswer;
      deleteOnAnswer = nullptr;
      delete c;
    }
  }
  // Bounded wait for the n-th answer.
  bool waitFor(std::size_t n) {
    std::unique_lock<std::mutex> lock(mtx);
    // Returns true at once when n answers are already in, so an answer that came before the wait
    // is not missed. False means 30 seconds went by with fewer.
    return cv.wait_for(lock, std::chrono::seconds(30),
                       [&] { return answers.size() >= n; });
  }
  std::size_t count() {
    std::lock_guard<std::mutex> lock(mtx);
    return answers.size();
  }

  std::mutex mtx;
  std::condition_variable cv;
  std::vector<bool> answers;
  std::vector<std::thread::id> threads;
  std::atomic<int> entered{0};
  std::atomic<int> finished{0};
  int pauseMs = 0;
  IReachabilityChecker* deleteOnAnswer = nullptr;
};

// What the probe answers and was asked. The monitor thread may still run a
// copy of the probe after the fixture is gone (a late re-probe or a real
// network event), so the probe shares ownership of this.
struct ProbeState {
  std::string host() {
    std::lock_guard<std::mutex> lock(mtx);
    return lastHost;
  }
  // Atomic because tests flip it while the probe may read it on another thread; the probe reads it
  // after releasing mtx.
  std::atomic<bool> reachable{false};
  std::mutex mtx;
  std::string lastHost;  // GUARDED_BY(mtx)
};

class ReachabilityCheckerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setProbe([state = probe](const std::string& host) {
      {
        std::lock_guard<std::mutex> lock(state->mtx);
        state->lastHost = host;
      }
      return state->reachable.load();
    });
  }
  void TearDown() override {
    // The checker goes first, so no answer can reach the listener while the rest is undone. The
    // driver's settings live outside the fixture and would carry over into the next test if they
    // were not put back.
    checker.reset();
    setScheduleFails(false);
    setProbe([](const std::string&) { return false; });
  }
  void makeChecker() {
    checker.reset(IReachabilityChecker::create("api.example.test"));
    // Attached before any check starts: an answer for a host that cannot be scheduled is raised
    // inside initiateAsyncCheck itself and would otherwise be lost.
    checker->reachabilityEvent += Poco::delegate(&listener, &Listener::onAnswer);
  }

  std::shared_ptr<ProbeState> probe = std::make_shared<ProbeState>();
  Listener listener;
  std::unique_ptr<IReachabilityChecker> checker;
};

TEST_F(ReachabilityCheckerTest, RefusedHostThrowsCreationFailure) {
  // An empty name, one with a space and one with a tab before "here". The constructor must throw
  // for each, so the delete matters only when the test fails.
  for (const char* host : {"", "bad host", "tab\there"}) {
    try {
      delete IReachabilityChecker::create(host);
      ADD_FAILURE() << "no exception for '" << host << "'";
    } catch (const CReachabilityCheckerMac::CReachabilityCreationFailure& e) {
      EXPECT_STREQ(e.what(), "Failed to create system reachability component!");
    }
  }
}

TEST_F(ReachabilityCheckerTest, ReachableAtOnceAnswersOnceFromAnotherThread) {
  probe->reachable = true;
  makeChecker();
  checker->initiateAsyncCheck();
  ASSERT_TRUE(listener.waitFor(1));
  EXPECT_EQ(probe->host(), "api.example.test");
  EXPECT_EQ(listener.answers, (std::vector<bool>{true}));
  EXPECT_NE(listener.threads[0], std::this_thread::get_id());
  EXPECT_EQ(scheduledCount(), 0u);  // nothing scheduled
  // A host that is reachable at once gets a single answer and is not watched, so this change has
  // nobody to tell and the count stays at 1.
  probe->reachable = false;  // the network goes away: no further answer
  triggerNetworkChange();
  EXPECT_EQ(listener.count(), 1u);
}

// Being unreachable at the start is not reported; only a change from the last known state is. The
// flag goes false, false, true, true, false over the probes, which gives the two answers true and
// false.
TEST_F(ReachabilityCheckerTest, UnreachableIsScheduledAndReportsEachChange) {
  makeChecker();
  checker->initiateAsyncCheck();
  EXPECT_EQ(listener.count(), 0u);
  EXPECT_EQ(scheduledCount(), 1u);
  triggerNetworkChange();  // unchanged: no answer
  EXPECT_EQ(listener.count(), 0u);
  probe->reachable = true;
  triggerNetworkChange();
  ASSERT_TRUE(listener.waitFor(1));
  EXPECT_NE(listener.threads[0], std::this_thread::get_id());
  // The flag is still true here. A repeated answer would show up as an extra true in the
  // comparison below.
  triggerNetworkChange();
  probe->reachable = false;
  triggerNetworkChange();
  ASSERT_TRUE(listener.waitFor(2));
  EXPECT_EQ(listener.answers, (std::vector<bool>{true, false}));
  checker.reset();
  EXPECT_EQ(scheduledCount(), 0u);
  // One more real change after the checker is gone; the count must stay at 2.
  probe->reachable = true;
  triggerNetworkChange();
  EXPECT_EQ(listener.count(), 2u);
}

TEST_F(ReachabilityCheckerTest, UnschedulableAnswersFalseOnCallingThread) {
  setScheduleFails(true);
  makeChecker();
  checker->initiateAsyncCheck();
  // No wait is needed, since the answer has to be there when initiateAsyncCheck returns.
  ASSERT_EQ(listener.answers, (std::vector<bool>{false}));  // before return
  EXPECT_EQ(listener.threads[0], std::this_thread::get_id());
  EXPECT_EQ(scheduledCount(), 0u);
}

TEST_F(ReachabilityCheckerTest, NoAnswerRunsAfterDestructorReturns) {
  // An answer at once, still running when the checker goes.
  probe->reachable = true;
  // Keeps the handler busy for 50 ms, so the destructor very likely meets an answer in progress.
  // Returning too early would show entered 1 and finished 0.
  listener.pauseMs = 50;
  makeChecker();
  checker->initiateAsyncCheck();
  checker.reset();
  EXPECT_EQ(listener.entered.load(), listener.finished.load());

  // A change notice, running on the monitor thread when the checker goes.
  Listener second;
  second.pauseMs = 100;
  probe->reachable = false;
  checker.reset(IReachabilityChecker::create("api.example.test"));
  checker->reachabilityEvent += Poco::delegate(&second, &Listener::onAnswer);
  checker->initiateAsyncCheck();
  probe->reachable = true;
  // Triggered from a second thread, which leaves this one free to destroy the checker during the
  // listener's 100 ms pause.
  std::thread trigger([] { triggerNetworkChange(); });
  // Waits about 3 seconds at the least before giving up, until the listener has been entered.
  for (int i = 0; i < 3000 && second.entered.load() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Must also happen before the end of the test, because the delegate points at second, a local.
  checker.reset();
  EXPECT_EQ(second.entered.load(), second.finished.load());
  trigger.join();
}

TEST_F(ReachabilityCheckerTest, ListenerMayDeleteTheChecker) {
  probe->reachable = true;
  makeChecker();
  // Ownership moves to the listener; if the fixture kept the pointer, TearDown would delete the
  // checker a second time.
  listener.deleteOnAnswer = checker.release();
  listener.deleteOnAnswer->initiateAsyncCheck();
  ASSERT_TRUE(listener.waitFor(1));

  // The same again for an answer that follows a network change, where the checker is deleted from
  // within its change notice.
  Listener second;
  probe->reachable = false;
  IReachabilityChecker* c = IReachabilityChecker::create("api.example.test");
  c->reachabilityEvent += Poco::delegate(&second, &Listener::onAnswer);
  second.deleteOnAnswer = c;
  c->initiateAsyncCheck();
  probe->reachable = true;
  triggerNetworkChange();
  ASSERT_TRUE(second.waitFor(1));
  // Deleting the checker inside the notice must still take it off the schedule. This can be read
  // right away, as waitFor returns only after the delete.
  EXPECT_EQ(scheduledCount(), 0u);
}

TEST_F(ReachabilityCheckerTest, WithSingletonUnregisteredCheckerIsDropped) {
  // porting_uninit at the end, also when an ASSERT leaves early.
  struct UninitAtEnd {
    ~UninitAtEnd() { porting_uninit(); }
  } uninitAtEnd;
  ASSERT_TRUE(porting_init());
  CReachabilityCheckerRegistry* registry = CReachabilityCheckerMac::getRegistry();
  ASSERT_NE(registry, nullptr);
  // Created after porting_init, so that the singleton's registry exists and the new checker is
  // entered in it.
  makeChecker();
  EXPECT_TRUE(registry->isRegsiterred(checker.get()));
  checker->initiateAsyncCheck();
  probe->reachable = true;
  triggerNetworkChange();
  ASSERT_TRUE(listener.waitFor(1));  // registered: delivered

  // The checker stays alive and scheduled, so the next change is still noticed. Only the missing
  // registry entry keeps it from the listener.
  registry->unregisterReachabilityChecker(checker.get());
  probe->reachable = false;
  triggerNetworkChange();
  EXPECT_EQ(listener.count(), 1u);  // dropped

  // Kept only as an address to look up; the registry compares pointers and does not follow them.
  IReachabilityChecker* raw = checker.get();
  checker.reset();
  EXPECT_FALSE(registry->isRegsiterred(raw));
}

}  // namespace
}  // namespace bv_transfers
