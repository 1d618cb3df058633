// The scheduling shared by both engines, driven through the upload engine
// with doubles of its groups, files and channels.

#include "engine/CTransferEngineBase.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "bv-test-support/LibraryTestEnvironment.h"
#include "engine/CUploadEngine.h"
#include "engine/EngineTestSupport.h"

// Drives a real CUploadEngine, with its own worker thread, against fake groups, files and
// channels, and judges the worker by the lines the fakes write to a shared journal. A test
// registers a group, calls init and filesAdded, then plays the network by raising channel states
// by hand. Requests are handled in queue order, so sync() queues one more for a fence group and
// waits for its trace before the test looks at results. Listener, engine and registry entry are
// taken down in that order, because the listener is built on the engine and the engine on the
// registry.
BV_LIBRARY_TEST_ENVIRONMENT(bv_test_support::kTestInactivityMs);

namespace bv_transfers {
namespace {

using engine_test::ActiveEvents;
using engine_test::FakeChannelPtr;
using engine_test::FakeUploadFile;
using engine_test::FakeUploadGroup;
using engine_test::Journal;

typedef std::vector<std::string> Lines;

class EngineSchedulingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Id 999 stays clear of the ids the tests hand out, and the fence has no files, so a
    // scheduling pass takes nothing from it.
    fence = new FakeUploadGroup(fenceJournal, 999);
    registry.add(fence);
  }
  void TearDown() override {
    events.reset();
    engine.reset();
  }

  // Takes speed before retries, while the engine's constructor wants retries before speed. A test
  // that calls this in a loop must reset events and then engine at the end of the round; otherwise
  // the old engine would be destroyed here with its listener still attached.
  void makeEngine(unsigned concurrent, uint64_t speed = 0, unsigned retries = 3) {
    engine.reset(new CUploadEngine(registry, concurrent, retries, speed));
    events.reset(new ActiveEvents(*engine));
  }
  Poco::SharedPtr<FakeUploadGroup> addGroup(int id) {
    Poco::SharedPtr<FakeUploadGroup> g = new FakeUploadGroup(journal, id);
    registry.add(g);
    return g;
  }
  // Every request queued before it has been handled.
  void sync() {
    const std::string line = "resumeGroupAsync 999 manual";
    // Counted before the request is queued: the worker may write the fence's line at once, and a
    // later count would include it and leave the wait with nothing to see.
    const size_t before = fenceJournal.lines().size();
    engine->requestGroupResume(fence.get(), false);
    ASSERT_TRUE(fenceJournal.waitFor([&] { return fenceJournal.lines().size() > before; }));
  }
  bool waitRunning(int n) {
    // Waits for exactly n, so a count that overshoots and stays there fails as well as one that
    // falls short.
    return journal.waitFor([&] { return journal.runningNow() == n; });
  }
  static IUploadEngineCallback::FileList listOf(const Poco::SharedPtr<FakeUploadFile>& f) {
    return IUploadEngineCallback::FileList{f};
  }

  // The fakes write to the journals by reference. Members are destroyed in reverse order, so the
  // journals outlive the registry, the fence and the engine declared below them.
  Journal journal;
  Journal fenceJournal;  // Kept apart, so that sync() leaves no line.
  engine_test::TestUploadRegistry registry;
  Poco::SharedPtr<FakeUploadGroup> fence;
  std::unique_ptr<CUploadEngine> engine;
  std::unique_ptr<ActiveEvents> events;
};

TEST_F(EngineSchedulingTest, TheConcurrencyLimitIsNeverExceeded) {
  struct Case {
    unsigned limit;
    int files, channelsPerFile;
  };
  // A limit of 0 stands for the default.
  const Case cases[] = {{1, 3, 1}, {0, 3, 1}, {2, 3, 1}, {2, 2, 3}, {3, 1, 5}, {4, 2, 1}};
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "limit " << c.limit << ", " << c.files << " x "
                                    << c.channelsPerFile);
    const unsigned limit =
        c.limit != 0 ? c.limit : CTransferEngineBase::kDefaultMaxConcurrentTransfers;
    Journal local;
    makeEngine(c.limit);
    Poco::SharedPtr<FakeUploadGroup> group = addGroup(++id);
    std::vector<FakeChannelPtr> all;
    for (int f = 0; f < c.files; ++f) {
      auto file = group->addFile("g" + std::to_string(id) + "f" + std::to_string(f),
                                 c.channelsPerFile);
      for (int i = 0; i < c.channelsPerFile; ++i) all.push_back(file->channel(i));
    }
    engine->init();
    engine->filesAdded();
    const int total = static_cast<int>(all.size());
    for (int done = 0; done < total; ++done) {
      // With 2 files of 3 channels and a limit of 2, the expected counts are 2, 2, 2, 2, 2, 1: a
      // freed slot is refilled until the waiting channels run out.
      const int expected = std::min<int>(limit, total - done);
      ASSERT_TRUE(waitRunning(expected)) << "running " << journal.runningNow();
      for (auto& ch : all) {
        if (ch->isStarted()) {
          // One completion per round, so that the next wait checks the refill of a single slot.
          ch->raise(ITransferChannel::kCompleted);
          break;
        }
      }
    }
    sync();
    EXPECT_LE(journal.maxRunning(), static_cast<int>(limit));
    for (auto& ch : all) EXPECT_EQ(1, ch->starts()) << ch->name();
    EXPECT_FALSE(engine->hasActiveTransfers());
    EXPECT_TRUE(group->isEmpty());
    EXPECT_TRUE(registry.isGroupInList(group.get())) << "an unmarked group stays";
    // One pair even with a limit of 1, where the active list is empty between two channels: the
    // event has to be judged after the pass has refilled the slot, not at the moment a channel
    // leaves.
    EXPECT_EQ((std::vector<bool>{true, false}), events->events());
    events.reset();
    engine.reset();
    // The unmarked group is still registered, and the next case's engine would find it in the same
    // registry.
    registry.removeGroup(id);
  }
}

TEST_F(EngineSchedulingTest, TheSpeedLimitIsSplitAmongTheActiveChannelsAtEveryPass) {
  const uint32_t kMax = std::numeric_limits<uint32_t>::max();
  struct Case {
    uint64_t total;
    unsigned limit;
    int channels;
    // A channel is started before it is known how many will run, so it first gets the share it
    // would have with all slots taken. With 1000000 over 4 slots and 3 channels that is 250000;
    // the end of the pass raises it to 1000000 / 3 = 333333.
    unsigned firstSpeed;  // Given at start: total / limit.
    unsigned split;       // After the pass: total / active.
    unsigned splitAfterOneEnds;
  };
  const Case cases[] = {
      {1000000, 3, 3, 333333, 333333, 500000},
      {1000000, 4, 3, 250000, 333333, 500000},
      {1000000, 2, 1, 500000, 1000000, 0},
      {0, 2, 2, 0, 0, 0},
      // Above 32 bits: clamped, not cut to its low bits (which are 0).
      {uint64_t(1) << 33, 2, 2, kMax / 2, kMax / 2, kMax},
  };
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.total << " over " << c.channels << " of " << c.limit);
    makeEngine(c.limit, c.total);
    Poco::SharedPtr<FakeUploadGroup> group = addGroup(++id);
    auto file = group->addFile("s" + std::to_string(id), c.channels);
    engine->init();
    engine->filesAdded();
    ASSERT_TRUE(waitRunning(c.channels));
    sync();
    for (int i = 0; i < c.channels; ++i) {
      const std::vector<unsigned> speeds = file->channel(i)->speeds();
      // Two values: one given at the start, one when the pass divides the limit among the channels
      // that really run.
      ASSERT_EQ(2u, speeds.size()) << i;
      EXPECT_EQ(c.firstSpeed, speeds[0]);
      EXPECT_EQ(c.split, speeds[1]);
    }
    // With a single channel nobody is left to inherit its share, so the last column is not looked
    // at.
    if (c.channels > 1) {
      file->channel(0)->raise(ITransferChannel::kCompleted);
      sync();
      for (int i = 1; i < c.channels; ++i)
        EXPECT_EQ(c.splitAfterOneEnds, file->channel(i)->lastSpeed()) << i;
    }
    // A limit lifted while channels run reaches them at the next pass.
    engine->setMaxUploadSpeed(0);
    // No file is new here; the request is sent because it brings about a pass, and the changed
    // limit reaches the channels through that.
    engine->filesAdded();
    sync();
    // The last channel is still running in each case, since channel 0 is the one completed, and
    // that only when there are several.
    EXPECT_EQ(0u, file->channel(c.channels - 1)->lastSpeed());
    events.reset();
    engine.reset();
    registry.removeGroup(id);
  }
}

TEST_F(EngineSchedulingTest, StoppedChannelsStartFirstAfterInitAndResumedOnesLeadTheWaitingList) {
  makeEngine(2);
  auto group = addGroup(1);
  auto file = group->addFile("A", 4);
  engine->init();
  engine->filesAdded();
  ASSERT_TRUE(waitRunning(2));
  sync();
  engine->uninit();
  EXPECT_FALSE(engine->isInitialized());
  // The event and this query differ on purpose of use: the event follows transferring channels and
  // has gone to false, while the query also counts those that wait for a slot.
  EXPECT_TRUE(engine->hasActiveTransfers()) << "stopped channels wait";
  engine->uninit();  // A second sleep notice: must not leave a stop behind.
  engine->init();
  engine->filesAdded();
  ASSERT_TRUE(waitRunning(2));
  sync();
  // The stop walks the active list A.0, A.1 and puts each channel at the front of the waiting
  // list, which ends as A.1, A.0, A.2, A.3. Hence the second start comes in reverse order.
  EXPECT_EQ((Lines{"start A.0", "start A.1", "stop A.0", "stop A.1", "start A.1", "start A.0"}),
            journal.linesStarting("st"));
  EXPECT_EQ((std::vector<bool>{true, false, true}), events->events());

  // Pause the file: the active ones are asked and report it, the waiting
  // ones are set aside at once.
  auto files = listOf(file);
  engine->requestUploadPause(files);
  sync();
  // The active list was refilled as A.1, A.0 after the restart, and the pause follows that order.
  EXPECT_EQ((Lines{"pause A.1", "pause A.0"}), journal.linesStarting("pause"));
  file->channel(1)->raise(ITransferChannel::kPaused);
  file->channel(0)->raise(ITransferChannel::kPaused);
  sync();
  EXPECT_FALSE(engine->hasActiveTransfers());
  // Paused list: A.2, A.3, A.1, A.0. Each goes to the very front in turn:
  // A.0, A.1, A.3, A.2; the first two still run paused and are resumed.
  engine->requestUploadResume(files);
  sync();
  EXPECT_EQ((Lines{"resume A.0", "resume A.1"}), journal.linesStarting("resume"));
  // Drops the earlier start lines, so that the check below sees just the two starts that follow
  // the completions.
  journal.clear();
  file->channel(0)->raise(ITransferChannel::kCompleted);
  sync();
  file->channel(1)->raise(ITransferChannel::kCompleted);
  sync();
  EXPECT_EQ((Lines{"start A.3", "start A.2"}), journal.linesStarting("start"));
  EXPECT_TRUE(events->balancedSoFar());
}

TEST_F(EngineSchedulingTest, AChannelAskedToPauseBeforeAStopStaysPausedAfterInit) {
  makeEngine(2);
  auto group = addGroup(1);
  auto file = group->addFile("P", 1);
  FakeChannelPtr channel = file->channel(0);
  engine->init();
  engine->filesAdded();
  ASSERT_TRUE(waitRunning(1));
  auto files = listOf(file);
  engine->requestUploadPause(files);
  sync();
  // The sleep comes before the channel reports its pause.
  engine->uninit();
  // The engine puts this channel on the paused list when it stops, not on the waiting list;
  // otherwise it would count here and start again after init.
  EXPECT_FALSE(engine->hasActiveTransfers());
  engine->init();
  engine->filesAdded();
  sync();
  EXPECT_EQ(1, channel->starts()) << "a paused file must not resume after sleep";
  EXPECT_FALSE(channel->isStarted());
  engine->requestUploadResume(files);
  sync();
  // A second start rather than a resume, because the stop ended the channel's run; a channel that
  // merely paused is resumed without a new start.
  EXPECT_EQ(2, channel->starts()) << "resuming the file starts it again";
  EXPECT_TRUE(channel->isStarted());
  EXPECT_TRUE(events->balancedSoFar());
}

TEST_F(EngineSchedulingTest, ARefusedStartIsDroppedAndTheNextChannelStarts) {
  makeEngine(2);
  auto group = addGroup(1);
  auto file = group->addFile("R", 3);
  file->channel(0)->refuseStart(true);
  engine->init();
  engine->filesAdded();
  // The refused channel takes up no slot: the same pass goes on to channels 1 and 2, and both of
  // the two slots are filled.
  ASSERT_TRUE(waitRunning(2));
  sync();
  EXPECT_TRUE(file->channel(1)->isStarted());
  EXPECT_TRUE(file->channel(2)->isStarted());
  EXPECT_EQ(0, file->channel(0)->listeners()) << "the engine no longer listens to it";
  file->channel(1)->raise(ITransferChannel::kCompleted);
  file->channel(2)->raise(ITransferChannel::kCompleted);
  sync();
  EXPECT_EQ(1, file->channel(0)->starts()) << "never tried again";
  EXPECT_FALSE(engine->hasActiveTransfers());
  // The file is handed back once, when its last running channel completes; the channel that was
  // dropped does not hold it back.
  EXPECT_EQ(1u, journal.linesStarting("removed R").size());
}

TEST_F(EngineSchedulingTest, AFailedChannelParksItsWholeFileAndOtherFilesGoOn) {
  makeEngine(3);
  auto group = addGroup(1);
  auto a = group->addFile("A", 4);
  auto b = group->addFile("B", 1);
  engine->init();
  engine->filesAdded();
  ASSERT_TRUE(waitRunning(3));
  sync();
  journal.clear();
  a->channel(1)->raise(ITransferChannel::kFailed);
  // The pause is set between stop and start, so the channel comes up paused and moves no data.
  // Such channels hold no slot, which is why B.0 can start in the same pass.
  sync();
  // Every running channel of the file: stopped, then started again paused.
  EXPECT_EQ((Lines{"stop A.0", "pause A.0", "start A.0", "stop A.1", "pause A.1", "start A.1",
                   "stop A.2", "pause A.2", "start A.2", "start B.0"}),
            journal.lines());
  EXPECT_TRUE(b->channel(0)->isStarted());
  EXPECT_EQ(0, a->channel(3)->starts()) << "the waiting channel is parked";
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(a->channel(i)->isPaused());
  // A resume brings the parked channels back.
  journal.clear();
  auto files = listOf(a);
  engine->requestUploadResume(files);
  sync();
  // B.0 keeps one of the three slots, so two of A's four channels come back. Both words count,
  // because channels 0 to 2 are running paused and need a resume, while channel 3 has not been
  // started yet and needs a start.
  EXPECT_EQ(2u, journal.linesStarting("resume A.").size() + journal.linesStarting("start A.").size());
  EXPECT_TRUE(events->balancedSoFar());
}

TEST_F(EngineSchedulingTest, RequestsQueuedWhileStoppedAreHandledInOrderAfterInit) {
  makeEngine(2);
  auto group = addGroup(1);
  auto file = group->addFile("Q", 1);
  // The queue accepts requests before the worker exists and keeps them until init starts it.
  engine->filesAdded();
  engine->requestGroupResume(group.get(), true);
  EXPECT_FALSE(engine->isInitialized());
  EXPECT_TRUE(journal.lines().empty()) << "nothing runs without the worker";
  engine->init();
  sync();
  EXPECT_EQ((Lines{"start Q.0", "resumeGroupAsync 1 auto"}),
            journal.lines());
}

TEST_F(EngineSchedulingTest, TheActiveTransfersEventBalancesWhateverEndsTheTransfers) {
  enum Path { kComplete, kFail, kCancel, kPause, kStop, kRemoveGroup, kRefused };
  struct Case {
    Path path;
    const char* name;
    std::vector<bool> expected;
  };
  const Case cases[] = {
      {kComplete, "completion", {true, false}}, {kFail, "failure", {true, false}},
      {kCancel, "cancel", {true, false}},       {kPause, "pause", {true, false}},
      {kStop, "stop", {true, false}},           {kRemoveGroup, "group removal", {true, false}},
      {kRefused, "refused start", {}},
  };
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeEngine(2);
    auto group = addGroup(++id);
    auto file = group->addFile("E" + std::to_string(id), 2);
    if (c.path == kRefused) {
      file->channel(0)->refuseStart(true);
      file->channel(1)->refuseStart(true);
    }
    // A marked group leaves the registry once it is empty, which is what sets this path apart from
    // plain completion.
    if (c.path == kRemoveGroup) group->markQueue(false);
    engine->init();
    engine->filesAdded();
    // Not waitRunning(2), which could not succeed in the refused case.
    sync();
    auto files = listOf(file);
    switch (c.path) {
      case kComplete:
      case kRemoveGroup:
        file->channel(0)->raise(ITransferChannel::kCompleted);
        file->channel(1)->raise(ITransferChannel::kCompleted);
        break;
      case kFail:
        file->channel(0)->raise(ITransferChannel::kFailed);
        break;
      case kCancel:
        engine->requestUploadCancel(files);
        break;
      case kPause:
        engine->requestUploadPause(files);
        // The pause request must be handled before the channels report. The event turns false on
        // their reports, not on the request.
        sync();
        file->channel(0)->raise(ITransferChannel::kPaused);
        file->channel(1)->raise(ITransferChannel::kPaused);
        break;
      case kStop:
        engine->uninit();
        // sync() below needs a running worker. No filesAdded follows, so the stopped channels stay
        // in the waiting list and no second true is raised.
        engine->init();
        break;
      case kRefused:
        break;
    }
    sync();
    EXPECT_EQ(c.expected, events->events());
    if (c.path == kRemoveGroup) {
      EXPECT_FALSE(registry.isGroupInList(group.get()));
    }
    if (c.path != kStop) {
      EXPECT_FALSE(engine->hasActiveTransfers());
    }
    events.reset();
    engine.reset();
    registry.removeGroup(id);
  }
}

TEST_F(EngineSchedulingTest, AnAddedChannelIsPlacedByItsStoredState) {
  struct Case {
    ITransferChannel::State state;
    bool runs;      // Started and transferring.
    bool parked;    // Started paused, not active.
    bool ignored;
  };
  const Case cases[] = {
      {ITransferChannel::kTransferring, true, false, false},
      {ITransferChannel::kFailed, true, false, false},
      {ITransferChannel::kStopped, true, false, false},
      {ITransferChannel::kPaused, false, true, false},
      {ITransferChannel::kCompleted, false, false, true},
      {ITransferChannel::kCancelled, false, false, true},
  };
  makeEngine(2);
  engine->init();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    journal.clear();
    engine_test::FakeChannelPtr ch = new engine_test::FakeChannel(journal, "C", nullptr);
    // The state is passed beside the channel, and this argument alone decides the placement.
    engine->requestChannelAdd(ch, c.state);
    sync();
    EXPECT_EQ(c.runs || c.parked, ch->isStarted());
    EXPECT_EQ(c.parked, ch->isPaused());
    EXPECT_EQ(c.runs, engine->hasActiveTransfers());
    if (c.parked) {
      EXPECT_EQ((Lines{"pause C", "start C"}), journal.lines());
    }
    if (c.ignored) {
      EXPECT_TRUE(journal.lines().empty());
    }
    if (c.runs) {
      // The engine is shared by the cases, so a channel left running would make hasActiveTransfers
      // true in the later ones.
      ch->raise(ITransferChannel::kCompleted);  // Its parent is null: only a warning.
      sync();
    }
  }
}

TEST_F(EngineSchedulingTest, AGroupIsDroppedWhenEmptyAndMarkedOrCancelled) {
  struct Case {
    bool marked, cancelled, dropped;
  };
  const Case cases[] = {{false, false, false}, {true, false, true}, {false, true, true}};
  int id = 0;
  makeEngine(2);
  engine->init();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "marked " << c.marked << ", cancelled " << c.cancelled);
    auto group = addGroup(++id);
    auto file = group->addFile("D" + std::to_string(id), 1);
    if (c.marked) group->markQueue(false);
    // The cancelled group still gives out its file here; the flag decides what becomes of the
    // group once it is empty.
    group->setCancelled(c.cancelled);
    engine->filesAdded();
    ASSERT_TRUE(waitRunning(1));
    file->channel(0)->raise(ITransferChannel::kCompleted);
    sync();
    EXPECT_EQ(!c.dropped, registry.isGroupInList(group.get()));
    // Clears away the group that was kept, so that later passes do not meet it.
    registry.removeGroup(id);
  }
}

// Requests that name a group by pointer, queued while the worker does not
// run; the group is destroyed before they are handled (ASan would see any
// use of it).
TEST_F(EngineSchedulingTest, RequestsForAGroupDestroyedMeanwhileChangeNothing) {
  makeEngine(2);
  bool destroyed = false;
  {
    Poco::SharedPtr<FakeUploadGroup> doomed = addGroup(7);
    doomed->onDestroy([&] { destroyed = true; });
    engine->requestGroupMark(doomed.get());
    engine->requestGroupResume(doomed.get(), true);
    engine->requestGroupRemove(doomed.get());
    registry.removeGroup(7);
  }
  // Holds only if the queued requests keep no shared pointer: the registry's reference went with
  // removeGroup and the test's own with the scope.
  ASSERT_TRUE(destroyed);
  auto live = addGroup(8);
  engine->requestGroupMark(live.get());
  engine->init();
  sync();
  // The new group may even have been given the freed address. A request is matched by address and
  // id, and 7 is not 8, so one mark is expected and not two.
  EXPECT_EQ((Lines{"marked 8"}), journal.lines());
}

}  // namespace
}  // namespace bv_transfers
