/*
 * Checks the download handler from its callback to the scripts a fake frame receives and the
 * folders a fake platform records. States are fed straight into the callbacks, and the UI loop is
 * drained so that the posted tasks run before the expectations. The cases cover the exact script
 * texts, when a folder opens, how groups are kept apart, and states that have no main frame to go
 * to.
 */
#include "bridges/messages/CMessageHandlerDownloadManager.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridges/BridgeTestSupport.h"
#include "bridges/messages/MessageHandlerTestSupport.h"

namespace brivane {
namespace messages {
namespace {

using bridges_test::FakeBrowser;
using bridges_test::FakeFrame;
using bridges_test::FakePlatform;
using bv_transfers::CDownloadManager;
using bv_transfers::CTransferManagerBase;
using messages_test::fileState;
using messages_test::fillGroup;
using messages_test::ScopedUiLoop;

const int32_t kTransferring = CTransferManagerBase::GROUP_STATUS_TRANSFERRING;
const int32_t kErrored = CTransferManagerBase::GROUP_STATUS_ERRORED;
const int32_t kCompleted = CTransferManagerBase::GROUP_STATUS_COMPLETED;
const int32_t kPaused = CTransferManagerBase::GROUP_STATUS_PAUSED;

// One published state of a group, cut down to the four values that decide whether it is done.
struct Step {
  int32_t status;
  float percent;
  bool cancelled;
  uint32_t completedFiles;
};

CDownloadManager::GroupState groupState(int32_t id, const Step& step) {
  CDownloadManager::GroupState state;
  fillGroup(state, id, step.status, step.percent);
  state.cancelled = step.cancelled;
  state.completedFiles = step.completedFiles;
  // The folder has non-ASCII letters and the id in its name, so the tests check both the
  // conversion from wide text and which group's folder was opened.
  state.downloadFolder = L"/data/in/T\u00e9l\u00e9chargement " + std::to_wstring(id);
  return state;
}

// Members are built in the order declared and destroyed in reverse: the platform outlives the
// fixture's reference to the handler, and the loop exists before any state is posted.
class DownloadMessages : public ::testing::Test {
 protected:
  DownloadMessages() {
    context.browser = new FakeBrowser(frame);
    handler->setContext(context);
  }
  void push(int32_t id, const Step& step) {
    handler->onGroupStateChanged(groupState(id, step));
    // Runs the posted task now, so a step is handled in full before the next one is pushed.
    ui.drain();
  }

  ScopedUiLoop ui;
  FakePlatform platform;
  CefRefPtr<FakeFrame> frame{new FakeFrame()};
  HandlerContext context;
  CefRefPtr<CMessageHandlerDownloadManager> handler{new CMessageHandlerDownloadManager(platform)};
};

TEST_F(DownloadMessages, PageCallTextsAreExact) {
  Step step{kCompleted, 100.0f, false, 2};
  handler->onGroupStateChanged(groupState(3, step));
  handler->onFileStateChanged(fileState(3, CTransferManagerBase::FILE_STATUS_ERRORED));
  ui.drain();
  // An assertion that stops the test, because the lines below index into scripts.
  ASSERT_EQ(2u, frame->scripts.size());
  EXPECT_EQ(
      "_downloadManager_groupStateChanged({\"bucketId\":\"bkt-3\",\"id\":\"3\",\"state\":{"
      "\"bucketId\":\"bkt-3\",\"bucketType\":\"transfer\",\"bytesTotal\":100,\"bytesTransferred\":50,"
      "\"bytesTransferredPerSecond\":7,\"cancelled\":false,\"empty\":false,\"estimatedEta\":1766100000000,"
      "\"id\":\"3\",\"paused\":false,\"percentTransferred\":100.0,\"type\":\"COMPLETED\"},"
      "\"type\":\"COMPLETED\"});",
      frame->scripts[0]);
  EXPECT_EQ(
      "_downloadManager_fileStateChanged({\"bucketId\":\"bkt-3\",\"fileId\":\"file-1\",\"id\":\"3\",\"state\":{"
      "\"bytesTotal\":10,\"bytesTransfered\":5,\"percentTransferred\":50.0,\"type\":\"ERRORED\"},"
      "\"type\":\"ERRORED\"});",
      frame->scripts[1]);
}

// Each case lists the states published for one group and how many times its folder should open. A
// single step can't open it, as the handler needs to have seen the group not done before.
TEST_F(DownloadMessages, FolderOpensOnceOnTheChangeIntoDoneSeenInThisRun) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    std::vector<Step> steps;
    size_t opened;
  } cases[] = {
      {"completes", {{kTransferring, 10, false, 0}, {kCompleted, 100, false, 1}}, 1},
      {"completes, then is published again at start-up, wake and reload",
       {{kTransferring, 10, false, 0}, {kCompleted, 100, false, 1}, {kCompleted, 100, false, 1},
        {kCompleted, 100, false, 1}},
       1},
      {"already completed when first seen", {{kCompleted, 100, false, 1}, {kCompleted, 100, false, 1}}, 0},
      {"completes with percent 0", {{kTransferring, 0, false, 0}, {kCompleted, 0, false, 0}}, 0},
      {"completes with a NaN percentage", {{kTransferring, 0, false, 0}, {kCompleted, nan, false, 0}}, 1},
      {"completed and cancelled", {{kTransferring, 10, false, 0}, {kCompleted, 100, true, 0}}, 0},
      {"cancelled with two completed files", {{kTransferring, 10, false, 2}, {kTransferring, 10, true, 2}}, 1},
      {"cancelled with none", {{kTransferring, 10, false, 0}, {kTransferring, 10, true, 0}}, 0},
      {"paused", {{kTransferring, 10, false, 0}, {kPaused, 100, false, 3}}, 0},
      {"paused and cancelled with completed files", {{kPaused, 10, false, 1}, {kPaused, 10, true, 1}}, 1},
      {"errored", {{kTransferring, 10, false, 0}, {kErrored, 100, false, 1}}, 0},
      {"completes, more files come, completes again",
       {{kTransferring, 10, false, 0}, {kCompleted, 100, false, 1}, {kTransferring, 50, false, 1},
        {kCompleted, 100, false, 2}},
       2},
  };
  int32_t id = 0;
  for (const Case& c : cases) {
    platform.script.openedFolders.clear();
    // A new id for each case, because the fixture's handler is shared and remembers the last done
    // value by id.
    ++id;
    for (const Step& step : c.steps) push(id, step);
    EXPECT_EQ(c.opened, platform.script.openedFolders.size()) << c.what;
    for (const std::string& folder : platform.script.openedFolders) {
      // The bytes C3 A9 are the UTF-8 form of the accented letter in groupState(). The c after the
      // second one is written \x63, since a plain c would be read as one more hex digit of the
      // escape.
      EXPECT_EQ("/data/in/T\xC3\xA9l\xC3\xA9\x63hargement " + std::to_string(id), folder) << c.what;
    }
  }
}

TEST_F(DownloadMessages, GroupsAreToldApartAndNoExplorerOpensNothing) {
  push(1, {kTransferring, 10, false, 0});
  push(2, {kCompleted, 100, false, 1});  // first seen done
  // Group 1 was last seen transferring, so this is its change into done, and the state of group 2
  // in between doesn't disturb it. One folder opens, that of group 1.
  push(1, {kCompleted, 100, false, 1});
  ASSERT_EQ(1u, platform.script.openedFolders.size());
  EXPECT_EQ("/data/in/T\xC3\xA9l\xC3\xA9\x63hargement 1", platform.script.openedFolders[0]);

  // Group 3 goes through a real change into done, yet the count stays at 1: without an explorer
  // the handler returns before it converts the path.
  platform.script.noExplorer = true;
  push(3, {kTransferring, 10, false, 0});
  push(3, {kCompleted, 100, false, 1});
  EXPECT_EQ(1u, platform.script.openedFolders.size());
}

// Transferring and then completed would open a folder if both states were handled. Here
// pushGroupState returns early for both, so no folder opens, and the fixture's own frame, which
// belongs to another handler, gets no script.
TEST_F(DownloadMessages, StateWithoutAMainFrameIsDroppedAndNotCountedAsSeen) {
  CefRefPtr<CMessageHandlerDownloadManager> noFrame(new CMessageHandlerDownloadManager(platform));
  HandlerContext without;
  without.browser = new FakeBrowser(nullptr);
  noFrame->setContext(without);
  noFrame->onGroupStateChanged(groupState(1, {kTransferring, 10, false, 0}));
  noFrame->onGroupStateChanged(groupState(1, {kCompleted, 100, false, 1}));
  ui.drain();
  EXPECT_TRUE(platform.script.openedFolders.empty());
  EXPECT_TRUE(frame->scripts.empty());
}

}  // namespace
}  // namespace messages
}  // namespace brivane
