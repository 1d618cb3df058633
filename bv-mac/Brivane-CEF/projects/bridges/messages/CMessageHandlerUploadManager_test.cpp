/*
 * Checks the upload handler from its callbacks to the scripts that a fake frame records. The
 * script builders are tested directly as plain text functions; the other tests post states through
 * the callbacks and then run, drain or end a UI loop. They cover order across threads, states that
 * must be dropped, the page rule, and the references held by queued tasks.
 */
#include "bridges/messages/CMessageHandlerUploadManager.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bridges/BridgeTestSupport.h"
#include "bridges/messages/MessageHandlerTestSupport.h"

namespace brivane {
namespace messages {
namespace {

using bridges_test::FakeBrowser;
using bridges_test::FakeFrame;
using messages_test::fileState;
using messages_test::fillGroup;
using messages_test::ScopedUiLoop;

// The keys come out sorted by name, not in the order the code sets them: state is set first but
// follows bucketId and id.
TEST(CMessageHandlerUploadManager, PageCallTextsAreExact) {
  bv_transfers::CUploadManager::GroupState group;
  fillGroup(group, 7, bv_transfers::CTransferManagerBase::GROUP_STATUS_TRANSFERRING, 50.0f);
  // Appears in the expected text as "marked":true, a field that the download handler's group text
  // doesn't have.
  group.marked = true;
  EXPECT_EQ(
      "_uploadManager_groupStateChanged({\"bucketId\":\"bkt-7\",\"id\":\"7\",\"state\":{"
      "\"bucketId\":\"bkt-7\",\"bucketType\":\"transfer\",\"bytesTotal\":100,\"bytesTransferred\":50,"
      "\"bytesTransferredPerSecond\":7,\"cancelled\":false,\"empty\":false,\"estimatedEta\":1766100000000,"
      "\"id\":\"7\",\"marked\":true,\"paused\":false,\"percentTransferred\":50.0,\"type\":\"TRANSFERRING\"},"
      "\"type\":\"TRANSFERRING\"});",
      CMessageHandlerUploadManager::groupStateScript(group));
  EXPECT_EQ(
      "_uploadManager_fileStateChanged({\"bucketId\":\"bkt-7\",\"fileId\":\"file-1\",\"id\":\"7\",\"state\":{"
      "\"bytesTotal\":10,\"bytesTransfered\":5,\"percentTransferred\":50.0,\"type\":\"COMPLETED\"},"
      "\"type\":\"COMPLETED\"});",
      CMessageHandlerUploadManager::fileStateScript(
          fileState(7, bv_transfers::CTransferManagerBase::FILE_STATUS_COMPLETED)));
  // Odd values still give a complete call: a negative id keeps its sign in the text, and a status
  // of 0 gets a type text as well.
  group.groupId = -1;
  group.status = 0;
  const std::string text = CMessageHandlerUploadManager::groupStateScript(group);
  EXPECT_NE(std::string::npos, text.find("\"id\":\"-1\"")) << text;
  EXPECT_NE(std::string::npos, text.find("\"type\":\"UNKNWON\"")) << text;
}

// The callbacks run on a second thread while this thread owns the UI loop, so the scripts can be
// recorded only once the loop runs here.
TEST(CMessageHandlerUploadManager, CallbacksFromLibraryThreadsReachThePageInOrderOnTheUiThread) {
  ScopedUiLoop ui;
  CefRefPtr<FakeFrame> frame(new FakeFrame());
  CefRefPtr<CMessageHandlerUploadManager> handler(new CMessageHandlerUploadManager());
  HandlerContext context;
  context.browser = new FakeBrowser(frame);
  handler->setContext(context);

  std::thread library([&] {
    bv_transfers::CUploadManager::GroupState group;
    for (int i = 0; i < 20; ++i) {
      fillGroup(group, i, bv_transfers::CTransferManagerBase::GROUP_STATUS_TRANSFERRING, 1.0f);
      handler->onGroupStateChanged(group);
      handler->onFileStateChanged(fileState(i, bv_transfers::CTransferManagerBase::FILE_STATUS_TRANSFERRING));
    }
  });
  // Joined before the check, so all the states are posted by then and an empty list shows that the
  // callbacks queued their work and ran no script themselves.
  library.join();
  EXPECT_TRUE(frame->scripts.empty());  // nothing runs on the library thread
  // 20 rounds with one group state and one file state each make 40 scripts.
  ASSERT_TRUE(ui.runUntil([&] { return frame->scripts.size() == 40; }));
  for (int i = 0; i < 20; ++i) {
    // Posting order is kept, so round i lands at 2 * i for the group and 2 * i + 1 for the file:
    // round 3 gives scripts 6 and 7.
    EXPECT_EQ(0u, frame->scripts[2 * i].find("_uploadManager_groupStateChanged({\"bucketId\":\"bkt-" +
                                                std::to_string(i) + "\""));
    EXPECT_EQ(0u, frame->scripts[2 * i + 1].find("_uploadManager_fileStateChanged({"));
  }
  EXPECT_EQ("https://app.example.com/app", frame->urls[0]);
  EXPECT_EQ(0, frame->lines[0]);
}

TEST(CMessageHandlerUploadManager, StatesWithoutAMainFrameOrAfterDetachGoNowhere) {
  ScopedUiLoop ui;
  bv_transfers::CUploadManager::GroupState group;
  fillGroup(group, 1, bv_transfers::CTransferManagerBase::GROUP_STATUS_PAUSED, 1.0f);

  CefRefPtr<CMessageHandlerUploadManager> noFrame(new CMessageHandlerUploadManager());
  HandlerContext context;
  context.browser = new FakeBrowser(nullptr);
  noFrame->setContext(context);
  // There is a browser here, so the state is posted; it is dropped later, in the task, when no
  // main frame is found.
  noFrame->onGroupStateChanged(group);
  ui.drain();  // and no crash

  CefRefPtr<FakeFrame> frame(new FakeFrame());
  CefRefPtr<CMessageHandlerUploadManager> handler(new CMessageHandlerUploadManager());
  context.browser = new FakeBrowser(frame);
  handler->setContext(context);
  handler->onGroupStateChanged(group);  // posted before the detach: still runs
  handler->detach();
  handler->onGroupStateChanged(group);
  handler->onFileStateChanged(fileState(1, 0));
  // Without the detached check this call would store the browser again, and the next state would
  // get through.
  handler->setContext(context);  // a detached handler stays detached
  handler->onGroupStateChanged(group);
  ui.drain();
  // Of the four states given to this handler, the one posted before detach() runs and the three
  // after it are dropped.
  EXPECT_EQ(1u, frame->scripts.size());
}

TEST(CMessageHandlerUploadManager, StatesReachOnlyAPageThatTheRuleAllowsWhenTheyArePushed) {
  ScopedUiLoop ui;
  CefRefPtr<FakeFrame> frame(new FakeFrame());
  CefRefPtr<CMessageHandlerUploadManager> handler(new CMessageHandlerUploadManager());
  HandlerContext context;
  context.browser = new FakeBrowser(frame);
  // Records the URLs put to the rule, to show when it is asked and with which address.
  std::vector<std::string> asked;
  context.pageMayUseBridges = [&asked](const std::string& url) {
    asked.push_back(url);
    // The prefix with its closing slash is 28 characters long, so /app/x matches and /elsewhere
    // doesn't. The bare address without the slash has 27 and needs the separate comparison.
    return url.compare(0, 28, "https://app.example.com/app/") == 0 || url == "https://app.example.com/app";
  };
  handler->setContext(context);
  bv_transfers::CUploadManager::GroupState group;
  fillGroup(group, 3, bv_transfers::CTransferManagerBase::GROUP_STATUS_TRANSFERRING, 1.0f);

  handler->onGroupStateChanged(group);
  ui.drain();
  ASSERT_EQ(1u, frame->scripts.size());
  // The same site, outside the application: refused the bridges, so no events.
  frame->url = "https://app.example.com/elsewhere";
  handler->onGroupStateChanged(group);
  handler->onFileStateChanged(fileState(3, bv_transfers::CTransferManagerBase::FILE_STATUS_TRANSFERRING));
  ui.drain();
  EXPECT_EQ(1u, frame->scripts.size());
  // Changing the URL back is enough to let states through again, with no new setContext, because
  // the rule is asked at each push.
  frame->url = "https://app.example.com/app/x";
  handler->onFileStateChanged(fileState(3, bv_transfers::CTransferManagerBase::FILE_STATUS_TRANSFERRING));
  ui.drain();
  ASSERT_EQ(2u, frame->scripts.size());
  EXPECT_EQ("https://app.example.com/app/x", frame->urls[1]);
  // One question for each state pushed: the first group state, the two refused ones and the last
  // file state. Refused states aren't kept, so none of them is asked about again.
  EXPECT_EQ((std::vector<std::string>{"https://app.example.com/app", "https://app.example.com/elsewhere",
                                      "https://app.example.com/elsewhere", "https://app.example.com/app/x"}),
            asked);
}

// The handler's reference count shows whether a task still holds it: one reference is the test's
// own, and a queued task adds another.
TEST(CMessageHandlerUploadManager, StatesAfterTheUiLoopHasEndedAreDroppedWithTheirReferences) {
  CefRefPtr<FakeFrame> frame(new FakeFrame());
  CefRefPtr<CMessageHandlerUploadManager> handler(new CMessageHandlerUploadManager());
  HandlerContext context;
  context.browser = new FakeBrowser(frame);
  handler->setContext(context);
  bv_transfers::CUploadManager::GroupState group;
  fillGroup(group, 2, bv_transfers::CTransferManagerBase::GROUP_STATUS_TRANSFERRING, 1.0f);
  {
    // The loop lives only in this block, so its end drops the queued task without running it.
    ScopedUiLoop ui;
    handler->onGroupStateChanged(group);  // queued, never run: the loop ends first
    EXPECT_FALSE(handler->HasOneRef());
  }
  EXPECT_TRUE(handler->HasOneRef());  // the dropped task gave its reference back
  // With no loop the post can't succeed, and the reference taken for the task has to be given back
  // even so. The join makes sure the callback has returned before the count is checked.
  std::thread late([&] { handler->onGroupStateChanged(group); });  // no loop at all
  late.join();
  EXPECT_TRUE(handler->HasOneRef());
  EXPECT_TRUE(frame->scripts.empty());
}

}  // namespace
}  // namespace messages
}  // namespace brivane
