/*
 * Lets a test act as the UI thread: tasks posted for TID_UI wait in the scoped loop until the test
 * pumps it with runUntil or drain. The scoped loop must therefore be built before the tested code
 * posts, and live until that code has stopped posting. The record helpers use fixed figures, so a
 * test can write out the expected result by hand.
 */
#ifndef BRIVANE_BRIDGES_MESSAGES_MESSAGE_HANDLER_TEST_SUPPORT_H_
#define BRIVANE_BRIDGES_MESSAGES_MESSAGE_HANDLER_TEST_SUPPORT_H_

// A UI loop of the test's own (what CefPostTask reaches for TID_UI) and
// state records filled for the tests.

#include <functional>

#include <gtest/gtest.h>

#include "bv-transfers/CDownloadManager.h"
#include "bv-transfers/CUploadManager.h"
#include "src/loop/message_loop.h"

namespace brivane {
namespace messages_test {

class ScopedUiLoop {
 public:
  ScopedUiLoop() { bv_cef::MessageLoop::SetForThread(TID_UI, &m_loop); }
  // Cleared in the destructor body, while m_loop still exists. Keep one instance at a time: the
  // end of either would clear the registration for both.
  ~ScopedUiLoop() { bv_cef::MessageLoop::SetForThread(TID_UI, nullptr); }
  // Runs the posted tasks until done() holds (bounded).
  bool runUntil(const std::function<bool()>& done, int timeoutMs = 10000) { return m_loop.RunUntil(done, timeoutMs); }
  // Runs what is queued now.
  void drain() {
    bool flushed = false;
    // The marker is queued last, so once it has run, the tasks queued before it have run too;
    // tasks that those post in turn may still wait.
    m_loop.Post([&flushed] { flushed = true; });
    EXPECT_TRUE(m_loop.RunUntil([&flushed] { return flushed; }, 10000));
  }
  bv_cef::MessageLoop& loop() { return m_loop; }

 private:
  bv_cef::MessageLoop m_loop;
};

// percent is stored as given, not worked out from the fixed 50 of 100 bytes.
inline void fillGroup(bv_transfers::CTransferManagerBase::GroupState& state, int32_t id, int32_t status,
                      float percent) {
  state.status = status;
  state.errorType = 0;
  state.bucketType = "transfer";
  state.groupId = id;
  state.bucketId = "bkt-" + std::to_string(id);
  state.bytesTransferred = 50;
  state.bytesTotal = 100;
  state.bytesPerSecond = 7;
  state.percentTransferred = percent;
  state.estimatedEta = 1766100000000ull;
  state.empty = false;
  state.paused = false;
  state.cancelled = false;
  state.retryCounter = 0;
  state.completedFiles = 0;
}

inline bv_transfers::CTransferManagerBase::FileState fileState(int32_t groupId, int32_t status) {
  bv_transfers::CTransferManagerBase::FileState state;
  state.groupId = groupId;
  state.bucketId = "bkt-" + std::to_string(groupId);
  state.fileId = "file-1";
  state.status = status;
  state.errorType = 0;
  state.bytesTransferred = 5;
  state.bytesTotal = 10;
  state.bytesPerSecond = 3;
  state.percentTransferred = 50.0f;
  state.estimatedEta = 0;
  return state;
}

}  // namespace messages_test
}  // namespace brivane

#endif  // BRIVANE_BRIDGES_MESSAGES_MESSAGE_HANDLER_TEST_SUPPORT_H_
