/*
 * Tests the loop through the public CefPostTask calls as well as its own methods: task order,
 * delays, posts from other threads, release of bound objects and fd watching. The fixture
 * registers its loop as TID_UI, and the tests turn it on their own thread with Run or RunUntil.
 * The time limit of RunUntil keeps an unmet condition from hanging a test.
 */
#include "src/loop/message_loop.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "include/base/cef_bind.h"
#include "include/wrapper/cef_closure_task.h"

namespace {

// Reports its destruction through a counter that outlives it, so a test can see when the last
// reference goes.
class Counter : public CefBaseRefCounted {
 public:
  explicit Counter(std::atomic<int>* destroyed) : destroyed_(destroyed) {}
  ~Counter() { ++*destroyed_; }
  void Add(int n) { value += n; }
  int value = 0;

 private:
  std::atomic<int>* destroyed_;
  IMPLEMENT_REFCOUNTING(Counter);
};

// Registers a loop as the UI thread's for the test's life.
class MessageLoopTest : public ::testing::Test {
 protected:
  MessageLoopTest() { bv_cef::MessageLoop::SetForThread(TID_UI, &loop_); }
  // Runs before loop_ is destroyed, so the table does not keep a pointer to a dead loop.
  ~MessageLoopTest() override { bv_cef::MessageLoop::SetForThread(TID_UI, nullptr); }
  bv_cef::MessageLoop loop_;
};

TEST_F(MessageLoopTest, RunsPostedTasksInOrderAndQuits) {
  std::vector<int> order;
  CefPostTask(TID_UI, base::Closure([&] { order.push_back(1); }));
  CefPostTask(TID_UI, base::Closure([&] { order.push_back(2); }));
  CefPostTask(TID_UI, base::Closure([&] { loop_.Quit(); }));
  loop_.Run();
  EXPECT_EQ((std::vector<int>{1, 2}), order);
  EXPECT_TRUE(CefCurrentlyOn(TID_UI));
  // The fixture sets no loop for TID_FILE or TID_IO, so the query is false and the post is
  // refused.
  EXPECT_FALSE(CefCurrentlyOn(TID_FILE));
  EXPECT_FALSE(CefPostTask(TID_IO, base::Closure([] {})));
}

TEST_F(MessageLoopTest, DelayedTaskRunsAfterLaterImmediateOnes) {
  std::vector<int> order;
  CefPostDelayedTask(TID_UI, base::Closure([&] { order.push_back(2); }), 100);
  CefPostTask(TID_UI, base::Closure([&] { order.push_back(1); }));
  gint64 start = g_get_monotonic_time();
  ASSERT_TRUE(loop_.RunUntil([&] { return order.size() == 2; }, 5000));
  EXPECT_EQ((std::vector<int>{1, 2}), order);
  EXPECT_GE(g_get_monotonic_time() - start, 100 * 1000);
}

TEST_F(MessageLoopTest, PostsFromOtherThreadsReachTheLoopThread) {
  std::atomic<int> ran{0};
  std::atomic<bool> off_thread{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        CefPostTask(TID_UI, base::Closure([&] {
          if (!CefCurrentlyOn(TID_UI)) off_thread = true;
          ++ran;
        }));
      }
    });
  }
  // With 4 threads joined after 100 posts each, the 400 tasks are queued before the loop first
  // turns.
  for (auto& t : threads) t.join();
  ASSERT_TRUE(loop_.RunUntil([&] { return ran == 400; }, 10000));
  EXPECT_FALSE(off_thread);
}

TEST_F(MessageLoopTest, BindHoldsARefCountedReceiverUntilTheTaskGoes) {
  std::atomic<int> destroyed{0};
  CefRefPtr<Counter> counter(new Counter(&destroyed));
  Counter* raw = counter.get();
  std::thread poster([&] { CefPostTask(TID_UI, base::Bind(&Counter::Add, raw, 5)); });
  poster.join();
  counter = nullptr;  // the task keeps it alive
  EXPECT_EQ(0, destroyed);
  // The count reaches 1 once the closure has run and dropped its reference.
  ASSERT_TRUE(loop_.RunUntil([&] { return destroyed == 1; }, 5000));
}

TEST(MessageLoopClosingTest, TasksLeftAtShutdownAreReleasedAndLaterPostsFail) {
  std::atomic<int> destroyed{0};
  auto* loop = new bv_cef::MessageLoop;
  bv_cef::MessageLoop::SetForThread(TID_UI, loop);
  {
    CefRefPtr<Counter> counter(new Counter(&destroyed));
    // A minute's delay and no turn of the loop leave the task pending, and after this block it
    // alone holds the counter.
    EXPECT_TRUE(CefPostDelayedTask(TID_UI, base::Bind(&Counter::Add, counter.get(), 1), 60000));
  }
  bv_cef::MessageLoop::SetForThread(TID_UI, nullptr);
  delete loop;
  EXPECT_EQ(1, destroyed);
  // Refused because the table entry is null now; the deleted loop is not touched.
  EXPECT_FALSE(CefPostTask(TID_UI, base::Closure([] {})));
  EXPECT_FALSE(CefCurrentlyOn(TID_UI));
}

TEST_F(MessageLoopTest, FdWatchSeesReadableData) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  std::string got;
  auto watch = loop_.WatchFd(fds[0], G_IO_IN, [&](GIOCondition) {
    char buf[16];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0) got.append(buf, static_cast<size_t>(n));
    return true;
  });
  ASSERT_EQ(3, write(fds[1], "abc", 3));
  EXPECT_TRUE(loop_.RunUntil([&] { return got == "abc"; }, 5000));
  // The watch goes before the descriptor it polls is closed.
  watch.reset();
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
