/*
 * Checks runProcess's results against small system programs: plain exit statuses are passed
 * through, and a child whose status is lost yields -1 instead of an endless wait.
 */
#include "bv-test-support/ChildProcess.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace bv_test_support {
namespace {

TEST(ChildProcessTest, ExitStatus) {
  EXPECT_EQ(0, runProcess({"/bin/true"}));
  EXPECT_EQ(1, runProcess({"/bin/false"}));
}

TEST(ChildProcessTest, RunProcessEndsWhenTheChildIsReapedElsewhere) {
  // With SIGCHLD ignored the kernel reaps children itself: waitpid fails
  // with ECHILD.
  struct sigaction ignore = {}, previous = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGCHLD, &ignore, &previous);
  // Shared with the detached thread, which may outlive this test if runProcess hangs; a std::async
  // future would block in its destructor instead of letting the test fail.
  auto done = std::make_shared<std::promise<int>>();
  std::future<int> result = done->get_future();
  std::thread([done] { done->set_value(runProcess({"/bin/true"})); }).detach();
  const bool ended = result.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  sigaction(SIGCHLD, &previous, nullptr);
  ASSERT_TRUE(ended) << "runProcess kept waiting for a child that cannot be waited for";
  EXPECT_EQ(-1, result.get());
}

}  // namespace
}  // namespace bv_test_support
