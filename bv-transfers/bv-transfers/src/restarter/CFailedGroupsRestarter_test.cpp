#include "restarter/CFailedGroupsRestarter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bv-test-support/LibraryTestEnvironment.h"
#include "engine/ITransferGroup.h"

BV_LIBRARY_TEST_ENVIRONMENT(bv_test_support::kTestInactivityMs);

namespace bv_transfers {
namespace {

using std::chrono::milliseconds;
const milliseconds kWait(10000);

// Waits on one condition for every change the tests look at.
class Board {
 public:
  void change(const std::function<void()>& f) {
    std::lock_guard<std::mutex> lock(m_mtx);
    f();
    m_cv.notify_all();
  }
  bool waitFor(const std::function<bool()>& done, milliseconds timeout = kWait) {
    std::unique_lock<std::mutex> lock(m_mtx);
    return m_cv.wait_for(lock, timeout, done);
  }
  template <class T>
  T read(const T& v) {
    std::lock_guard<std::mutex> lock(m_mtx);
    return v;
  }

 private:
  std::mutex m_mtx;
  std::condition_variable m_cv;
};

// Seconds set by the test; counts how often the restarter looked.
class FakeClock : public CFailedGroupsRestarter::IClock {
 public:
  explicit FakeClock(Board& board) : m_board(board) {}
  uint64_t nowSeconds() override {
    uint64_t t = 0;
    m_board.change([&] {
      ++reads;
      t = now;
    });
    return t;
  }
  void set(uint64_t t) {
    m_board.change([&] { now = t; });
  }
  uint64_t now = 1000;  // Under the board's mutex.
  int reads = 0;

 private:
  Board& m_board;
};

// A group whose resume is noted (and may block, or fail again as a group
// with retries left does); it leaves the restarter when destroyed.
class Group : public ITransferGroup {
 public:
  Group(Board& board, std::vector<std::string>& resumed, const std::string& name,
        CFailedGroupsRestarter& restarter)
      : m_board(board), m_resumed(resumed), m_name(name), m_restarter(restarter) {}
  ~Group() override { m_restarter.removeFailedGroup(this); }

  void resumeGroup(bool autoResume) override {
    m_board.change([&] { m_resumed.push_back(m_name + (autoResume ? " auto" : " manual")); });
    if (onResume) onResume();
  }
  void pauseGroup() override {}
  void cancelGroup() override {}
  bool isPaused() override { return false; }
  bool isExpired() override { return false; }
  void loadInfoFromDb() override {}
  void setCallback(void*) override {}
  void getBucketId(std::string& id) override { id = m_name; }
  void getBucketToken(std::string& t) override { t.clear(); }
  int getId() override { return 0; }
  void resumeGroupAsync(bool) override {}
  void setRetryCounter(unsigned, bool) override {}

  std::function<void()> onResume;

 private:
  Board& m_board;
  std::vector<std::string>& m_resumed;
  const std::string m_name;
  CFailedGroupsRestarter& m_restarter;
};

class RestarterTest : public ::testing::Test {
 protected:
  // Returns once the worker has looked at the clock before its first wait
  // (holding the restarter's mutex until it waits).
  void make(unsigned interval) {
    restarter.reset(new CFailedGroupsRestarter(&clock, interval));
    ASSERT_TRUE(board.waitFor([&] { return clock.reads >= 1; }));
  }
  std::unique_ptr<Group> group(const std::string& name) {
    return std::unique_ptr<Group>(new Group(board, resumed, name, *restarter));
  }
  size_t resumedCount() { return board.read(resumed).size(); }
  int clockReads() { return board.read(clock.reads); }
  // The worker looked at the clock n more times than at mark.
  bool waitForPasses(int n, int mark = -1) {
    const int start = mark < 0 ? clockReads() : mark;
    return board.waitFor([&] { return clock.reads >= start + n; });
  }

  Board board;
  FakeClock clock{board};
  std::vector<std::string> resumed;  // Under the board's mutex.
  std::unique_ptr<CFailedGroupsRestarter> restarter;
};

TEST_F(RestarterTest, AGroupIsResumedAutomaticallyOnceItsIntervalHasPassed) {
  make(1);
  auto g = group("g");
  restarter->registerFailedGroup(g.get());
  // The worker wakes every second of real time and finds nothing due while
  // the clock stands still.
  ASSERT_TRUE(waitForPasses(4));
  EXPECT_EQ(0u, resumedCount());
  clock.set(1001);
  ASSERT_TRUE(board.waitFor([&] { return resumed.size() == 1; }));
  ASSERT_TRUE(waitForPasses(4));
  EXPECT_EQ((std::vector<std::string>{"g auto"}), board.read(resumed)) << "resumed once";
}

TEST_F(RestarterTest, ARegistrationWakesTheWorker) {
  make(0);  // Due at once; with nothing registered the worker waits to be woken.
  auto a = group("a");
  restarter->registerFailedGroup(a.get());
  ASSERT_TRUE(board.waitFor([&] { return resumed.size() == 1; }));
  EXPECT_EQ("a auto", board.read(resumed)[0]);
}

TEST_F(RestarterTest, ARemovedGroupIsNotResumed) {
  make(300);
  auto a = group("a");
  auto b = group("b");
  restarter->registerFailedGroup(b.get());
  restarter->registerFailedGroup(a.get());
  restarter->removeFailedGroup(b.get());  // As a manual resume or a cancel does.
  clock.set(1300);
  restarter->setGroupRestartInterval(300);  // Wakes the worker.
  ASSERT_TRUE(board.waitFor([&] { return resumed.size() == 1; }));
  const int mark = clockReads();
  restarter->setGroupRestartInterval(300);
  ASSERT_TRUE(waitForPasses(1, mark));
  EXPECT_EQ((std::vector<std::string>{"a auto"}), board.read(resumed));
}

TEST_F(RestarterTest, RegisteringAgainMovesTheDueTime) {
  make(10);
  auto g = group("g");
  restarter->registerFailedGroup(g.get());  // Due 1010.
  clock.set(1005);
  restarter->registerFailedGroup(g.get());  // Due 1015.
  clock.set(1010);
  const int mark = clockReads();
  restarter->setGroupRestartInterval(10);  // Wakes the worker.
  ASSERT_TRUE(waitForPasses(2, mark));
  EXPECT_EQ(0u, resumedCount());
  clock.set(1015);
  restarter->setGroupRestartInterval(10);
  ASSERT_TRUE(board.waitFor([&] { return resumed.size() == 1; }));
}

// A group that fails again after every automatic resume, as a group does
// while its retry counter is below the limit, then gives up.
TEST_F(RestarterTest, AGroupThatKeepsFailingIsResumedUntilItStopsRegistering) {
  const int kLimit = 10;
  make(0);
  auto g = group("g");
  int failures = 0;
  g->onResume = [&] {
    if (++failures < kLimit) restarter->registerFailedGroup(g.get());
  };
  restarter->registerFailedGroup(g.get());
  ASSERT_TRUE(board.waitFor([&] { return resumed.size() == static_cast<size_t>(kLimit); }));
  const int mark = clockReads();
  restarter->setGroupRestartInterval(0);  // Wakes the worker for one more look.
  ASSERT_TRUE(waitForPasses(1, mark));
  EXPECT_EQ(static_cast<size_t>(kLimit), resumedCount());
}

TEST_F(RestarterTest, AGroupDestroyedWhileDueIsNeverCalledAfterItsRemoval) {
  make(300);
  // "a" and "b" are due in the same pass; "a" is resumed first when its
  // address is lower. Whichever comes first blocks in its resume while the
  // other one is destroyed.
  auto a = group("a");
  auto b = group("b");
  Group* first = std::less<Group*>()(a.get(), b.get()) ? a.get() : b.get();
  std::unique_ptr<Group>& second = first == a.get() ? b : a;
  bool release = false, inResume = false;
  first->onResume = [&] {
    board.change([&] { inResume = true; });
    board.waitFor([&] { return release; });
  };
  restarter->registerFailedGroup(b.get());
  restarter->registerFailedGroup(a.get());
  clock.set(1300);
  restarter->setGroupRestartInterval(300);  // Wakes the worker: both are due.
  ASSERT_TRUE(board.waitFor([&] { return inResume; }));
  // Not yet called: its removal returns at once and it is skipped.
  second.reset();
  // Being called: its destruction waits for the call to return.
  std::atomic<bool> destroyed(false);
  std::thread destroyer([&] {
    if (first == a.get())
      a.reset();
    else
      b.reset();
    destroyed = true;
  });
  EXPECT_FALSE(board.waitFor([&] { return destroyed.load(); }, milliseconds(200)));
  board.change([&] { release = true; });
  destroyer.join();
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(1u, resumedCount());
}

TEST_F(RestarterTest, AGroupRemovedFromInsideAnotherResumeIsSkipped) {
  make(300);
  auto a = group("a");
  auto b = group("b");
  Group* first = std::less<Group*>()(a.get(), b.get()) ? a.get() : b.get();
  Group* second = first == a.get() ? b.get() : a.get();
  // As a resume that cancels another group on the worker thread.
  first->onResume = [&] { restarter->removeFailedGroup(second); };
  restarter->registerFailedGroup(a.get());
  restarter->registerFailedGroup(b.get());
  clock.set(1300);
  restarter->setGroupRestartInterval(300);  // Wakes the worker: both are due.
  ASSERT_TRUE(board.waitFor([&] { return !resumed.empty(); }));
  const int mark = clockReads();
  restarter->setGroupRestartInterval(300);
  ASSERT_TRUE(waitForPasses(1, mark));
  std::string firstName;
  first->getBucketId(firstName);
  EXPECT_EQ((std::vector<std::string>{firstName + " auto"}), board.read(resumed));
}

TEST_F(RestarterTest, WithNoIntervalAnEntryDueLaterLeavesTheRestarterFree) {
  make(100);
  auto g = group("g");
  auto other = group("other");
  restarter->registerFailedGroup(g.get());  // Due 1100.
  // No interval while an entry is due later, as after the clock stepped back.
  const int mark = clockReads();
  restarter->setGroupRestartInterval(0);
  ASSERT_TRUE(waitForPasses(2, mark));
  bool returned = false;
  std::thread caller([&] {
    restarter->removeFailedGroup(other.get());
    board.change([&] { returned = true; });
  });
  const bool free = board.waitFor([&] { return returned; });
  clock.set(1100);  // Ends a busy loop too, so that the caller returns.
  caller.join();
  EXPECT_TRUE(free) << "the worker held its mutex while the entry was not due";
  EXPECT_TRUE(board.waitFor([&] { return resumed.size() == 1; }));
}

TEST_F(RestarterTest, DestroyingTheRestarterEndsItsWaitAtOnce) {
  make(300);
  ASSERT_TRUE(waitForPasses(0));
  const auto before = std::chrono::steady_clock::now();
  restarter.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30))
      << "not the 300 s wait";
}

}  // namespace
}  // namespace bv_transfers
