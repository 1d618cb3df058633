// What the download engine does differently from the upload engine.

#include "engine/CDownloadEngine.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/EngineTestSupport.h"

namespace bv_transfers {
namespace {

using engine_test::ActiveEvents;
using engine_test::FakeDownloadFile;
using engine_test::FakeDownloadGroup;
using engine_test::Journal;

typedef std::vector<std::string> Lines;

// Runs a real engine, with two slots, three retries and no speed limit, on fake groups. Group 999
// is the fence for sync(); it writes to a journal of its own, so the tests can compare the main
// journal line by line.
class DownloadEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fence = new FakeDownloadGroup(fenceJournal, 999);
    registry.add(fence);
    engine.reset(new CDownloadEngine(registry, 2, 3, 0));
    events.reset(new ActiveEvents(*engine));
  }
  // The listener goes before the engine it was built on, and the engine before the registry it
  // refers to.
  void TearDown() override {
    events.reset();
    engine.reset();
  }
  Poco::SharedPtr<FakeDownloadGroup> addGroup(int id) {
    Poco::SharedPtr<FakeDownloadGroup> g = new FakeDownloadGroup(journal, id);
    registry.add(g);
    return g;
  }
  // Waits until the worker has resumed the fence group, which shows as a new line in its journal.
  // The tests count on the requests queued earlier being done by then.
  void sync() {
    const size_t before = fenceJournal.lines().size();
    engine->requestGroupResume(fence.get(), false);
    ASSERT_TRUE(fenceJournal.waitFor([&] { return fenceJournal.lines().size() > before; }));
  }
  static std::vector<CDownloadManager::FileDownloadDetails> details(int n) {
    std::vector<CDownloadManager::FileDownloadDetails> v(n);
    for (int i = 0; i < n; ++i) v[i].fileId = "n" + std::to_string(i);
    return v;
  }

  Journal journal;
  Journal fenceJournal;
  engine_test::TestDownloadRegistry registry;
  Poco::SharedPtr<FakeDownloadGroup> fence;
  std::unique_ptr<CDownloadEngine> engine;
  std::unique_ptr<ActiveEvents> events;
};

TEST_F(DownloadEngineTest, APausedChannelDoesNotKeepItsFileAndAnEmptyGroupGoesUnmarked) {
  auto group = addGroup(1);
  auto file = group->addFile("F", 2);
  engine->init();
  engine->filesAdded();
  sync();
  ASSERT_TRUE(file->channel(0)->isStarted());
  ASSERT_TRUE(file->channel(1)->isStarted());
  // Channel 1 reaches its pause.
  file->channel(1)->pause();
  file->channel(1)->raise(ITransferChannel::kPaused);
  sync();
  journal.clear();
  file->channel(0)->raise(ITransferChannel::kCompleted);
  sync();
  // The removed channel is stopped (joined) before it leaves.
  EXPECT_EQ((Lines{"stop F.0", "removed F"}), journal.lines());
  EXPECT_FALSE(registry.isGroupInList(group.get())) << "no mark needed";
  EXPECT_FALSE(engine->hasActiveTransfers());
  // Two channels started but gave one true: the event follows the change between no active channel
  // and some, not each channel.
  EXPECT_EQ((std::vector<bool>{true, false}), events->events());
}

TEST_F(DownloadEngineTest, FilesAreMadeOnTheEngineThreadOnlyForAGroupStillRegistered) {
  auto live = addGroup(1);
  bool destroyed = false;
  {
    Poco::SharedPtr<FakeDownloadGroup> doomed = addGroup(2);
    doomed->onDestroy([&] { destroyed = true; });
    auto files = details(2);
    engine->requestFilesInit(doomed.get(), files);
    engine->requestGroupRemove(doomed.get());  // Taken and ignored.
    registry.removeGroup(2);                     // Cancelled at once.
  }
  // The queued requests hold only the group's address and id, so they do not keep it alive.
  ASSERT_TRUE(destroyed);
  auto files = details(3);
  engine->requestFilesInit(live.get(), files);
  engine->init();
  sync();
  // Group 1 made its three files. The request for group 2 found no group under that id and left no
  // line.
  EXPECT_EQ((Lines{"initFiles 1 3"}), journal.lines());
  engine->filesAdded();
  sync();
  EXPECT_TRUE(engine->hasActiveTransfers());
}

TEST_F(DownloadEngineTest, CancelEndsTheFilesChannelsAndHandsTheFileBack) {
  auto group = addGroup(1);
  auto keep = group->addFile("K", 1);
  auto file = group->addFile("C", 2);
  engine->init();
  engine->filesAdded();
  sync();
  journal.clear();
  IDownloadEngineCallback::FileList files{file};
  engine->requestDownloadCancel(files);
  sync();
  // Three channels share two slots, so at least one channel of C was still waiting; it is
  // cancelled and stopped as well. "removed C" comes once, because C.1 still keeps the file when
  // C.0 is removed.
  EXPECT_EQ((Lines{"cancel C.0", "cancel C.1", "stop C.0", "stop C.1", "removed C"}),
            journal.lines());
  EXPECT_TRUE(keep->channel(0)->isStarted());
  EXPECT_TRUE(registry.isGroupInList(group.get()));
  EXPECT_TRUE(events->balancedSoFar());
}

}  // namespace
}  // namespace bv_transfers
