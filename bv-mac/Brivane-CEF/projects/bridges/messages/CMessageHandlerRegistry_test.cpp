/*
 * Checks the registry with its real upload and download handlers: the order in which they are
 * added, that messages pass through unhandled, and that clearing still lets queued page calls run.
 * The registry is one object for the whole process, so its contents would otherwise carry over
 * from test to test.
 */
#include "bridges/messages/CMessageHandlerRegistry.h"

#include <gtest/gtest.h>

#include "bridges/BridgeTestSupport.h"
#include "bridges/messages/CMessageHandlerDownloadManager.h"
#include "bridges/messages/CMessageHandlerUploadManager.h"
#include "bridges/messages/MessageHandlerTestSupport.h"

namespace brivane {
namespace messages {
namespace {

using bridges_test::FakeBrowser;
using bridges_test::FakeFrame;
using messages_test::fillGroup;
using messages_test::ScopedUiLoop;

// Clears before as well as after a test, so that handlers left by earlier code in the same process
// don't change the counts.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override { CMessageHandlerRegistry::getInstance()->clear(); }
  void TearDown() override { CMessageHandlerRegistry::getInstance()->clear(); }
};

TEST_F(Registry, RegistersUploadThenDownloadAndPassesEveryMessageOn) {
  registerMessageHandlers();
  auto& handlers = CMessageHandlerRegistry::getInstance()->getHandlers();
  ASSERT_EQ(2u, handlers.size());
  EXPECT_NE(nullptr, dynamic_cast<CMessageHandlerUploadManager*>(handlers.front().get()));
  EXPECT_NE(nullptr, dynamic_cast<CMessageHandlerDownloadManager*>(handlers.back().get()));
  // Neither handler claims a message, so the registry returns false for an empty name, for a name
  // like that of a callback and, below, for a null message.
  for (const char* name : {"", "groupStateChanged", "cefQueryMsg"}) {
    EXPECT_FALSE(CMessageHandlerRegistry::getInstance()->onProcessMessageReceived(CefProcessMessage::Create(name)))
        << name;
  }
  EXPECT_FALSE(CMessageHandlerRegistry::getInstance()->onProcessMessageReceived(nullptr));
  registerMessageHandlers();  // adds, does not replace
  // handlers is a reference to the registry's own list, so it shows the second pair too: 2 + 2 =
  // 4.
  EXPECT_EQ(4u, handlers.size());
}

TEST_F(Registry, ClearDetachesEveryHandlerAndQueuedStatesStillReachThePage) {
  ScopedUiLoop ui;
  registerMessageHandlers();
  CefRefPtr<FakeFrame> frame(new FakeFrame());
  HandlerContext context;
  context.browser = new FakeBrowser(frame);
  for (auto& handler : CMessageHandlerRegistry::getInstance()->getHandlers()) handler->setContext(context);
  CefRefPtr<CMessageHandlerUploadManager> upload(
      static_cast<CMessageHandlerUploadManager*>(CMessageHandlerRegistry::getInstance()->getHandlers().front().get()));

  bv_transfers::CUploadManager::GroupState group;
  fillGroup(group, 4, bv_transfers::CTransferManagerBase::GROUP_STATUS_TRANSFERRING, 5.0f);
  // Calls the callback directly, as the manager would, and leaves a task in the queue because the
  // loop isn't drained yet.
  upload->onGroupStateChanged(group);
  upload = nullptr;  // the registry and the queued task hold it now

  CMessageHandlerRegistry::getInstance()->clear();
  EXPECT_TRUE(CMessageHandlerRegistry::getInstance()->getHandlers().empty());
  // The task holds its own references to the handler and the browser, so it can still run its
  // script although the registry let the handler go.
  ui.drain();
  ASSERT_EQ(1u, frame->scripts.size());  // the queued state ran after the clear
  EXPECT_EQ(0u, frame->scripts[0].find("_uploadManager_groupStateChanged("));
}

}  // namespace
}  // namespace messages
}  // namespace brivane
