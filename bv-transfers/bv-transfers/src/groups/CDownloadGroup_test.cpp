// Download groups with real files, the real download engine and channels,
// against the service emulator.

#include "groups/CDownloadGroup.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <Poco/File.h>

#include "bv-emulator/ServiceEmulator.h"
#include "bv-test-support/LibraryTestEnvironment.h"
#include "bv-test-support/TempDir.h"
#include "bv-transfers/CBvTransfersGlobalConfig.h"
#include "bvt-core/string_convert.h"
#include "channels/ChannelTestSupport.h"
#include "engine/CDownloadEngine.h"
#include "groups/CDownloadGroupManager.h"
#include "groups/GroupTestSupport.h"

// Runs download groups against an emulated service with the real engine, local files and database
// rows, then checks what the groups tell, store and write to disk. The fixture starts the
// emulator, seeds a bucket and creates groups through a registry that the engine also reads. A
// test queues file details, wakes the engine with filesAdded and waits on the shared recorder, or
// on a group subclass that counts engine calls. Since the work is asynchronous, rows, counters and
// files are checked only after such a wait. One parameterised test drives the group's state
// changes from a table.
BV_LIBRARY_TEST_ENVIRONMENT(bv_test_support::kTestInactivityMs);

namespace bv_transfers {
namespace {

using group_test::DownloadRecorder;
using group_test::TMB;

std::wstring wide(const std::string& s) {
  std::wstring w;
  string_convert::StringToWstring(s, w);
  return w;
}

// Opens up appendGroup so that a test can insert a group it built itself. createGroup would not
// build the counting and holding subclasses below.
class Registry : public CDownloadGroupManager {
 public:
  void add(const Poco::SharedPtr<ITransferGroup>& g) { appendGroup(g); }
};

// A real download group that counts the completed file events it took, so
// that a test without a subscribed application can wait for them.
class CountingGroup : public CDownloadGroup {
 public:
  using CDownloadGroup::CDownloadGroup;
  // The base class handles the event first, outside m_mtx. When a waiter sees the new count, the
  // group has therefore finished its own work for that event, and its state and rows can be
  // checked at once.
  void onDownloadProgress(std::string& fileId, long long bytesDelta, TMB::FileState& state,
                          bool unrecoverable) override {
    CDownloadGroup::onDownloadProgress(fileId, bytesDelta, state, unrecoverable);
    std::lock_guard<std::mutex> lock(m_mtx);
    if (state.status == TMB::FILE_STATUS_COMPLETED) ++m_completed;
    m_cv.notify_all();
  }
  // Counts completions since construction, so an event that arrived before the wait is not missed.
  // Returns false when kWait runs out first.
  bool waitCompleted(int n) {
    std::unique_lock<std::mutex> lock(m_mtx);
    return m_cv.wait_for(lock, group_test::kWait, [&] { return m_completed >= n; });
  }

 private:
  std::mutex m_mtx;
  std::condition_variable m_cv;
  int m_completed = 0;
};

// A real download group that counts what it hands to the engine and can
// hold the engine's hand-back of a file until the test lets it go.
class HoldingGroup : public CDownloadGroup {
 public:
  using CDownloadGroup::CDownloadGroup;
  // Counts only real files: the engine may ask and get null when there is nothing to take. The
  // count rises after the base call, so a waiter knows the file has already left the group's
  // pending ones.
  Poco::SharedPtr<CDownloadFile> popFileForTransfer() override {
    Poco::SharedPtr<CDownloadFile> f = CDownloadGroup::popFileForTransfer();
    std::lock_guard<std::mutex> lock(m_mtx);
    if (!f.isNull()) ++m_handed;
    m_cv.notify_all();
    return f;
  }
  // Blocks the calling engine thread while m_hold is set, which keeps the group in the state
  // between losing a file and getting it back.
  void removeFileTransfered(CDownloadFile* file, const std::string& id) override {
    {
      std::unique_lock<std::mutex> lock(m_mtx);
      // The wait is bounded and its result ignored: if a test ends early without releasing the
      // hold, the hand-back still goes on after kWait. The inner scope frees the mutex before the
      // base class runs, so the other methods stay usable meanwhile.
      m_cv.wait_for(lock, group_test::kWait, [&] { return !m_hold; });
    }
    CDownloadGroup::removeFileTransfered(file, id);
    std::lock_guard<std::mutex> lock(m_mtx);
    // Counted after the base call, so waitHandedBack returning true means the group has finished
    // dealing with the file.
    ++m_handedBack;
    m_cv.notify_all();
  }
  // Set the hold before the engine starts, or a hand-back may slip through. Clearing it wakes the
  // blocked thread through the same condition variable the counters use.
  void holdHandBack(bool hold) {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_hold = hold;
    m_cv.notify_all();
  }
  bool waitHanded(int n) {
    std::unique_lock<std::mutex> lock(m_mtx);
    return m_cv.wait_for(lock, group_test::kWait, [&] { return m_handed >= n; });
  }
  bool waitHandedBack(int n) {
    std::unique_lock<std::mutex> lock(m_mtx);
    return m_cv.wait_for(lock, group_test::kWait, [&] { return m_handedBack >= n; });
  }
  int handed() {
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_handed;
  }

 private:
  std::mutex m_mtx;
  std::condition_variable m_cv;
  int m_handed = 0;
  int m_handedBack = 0;
  bool m_hold = false;
};

class DownloadGroupTest : public ::testing::Test {
 protected:
  // Tables are cleared because earlier tests leave rows in them. The emulator must be running
  // before its base URL is read, and the registry needs the engine callback before makeGroup
  // creates a group. The engine is not started here: each test calls init itself, after any pause
  // or hold that must come first.
  void SetUp() override {
    group_test::clearTables();
    emu.start();
    CBvTransfersGlobalConfig::getInstance()->setRestEndPointUrl(emu.baseUrl());
    folder = dir.file("downloads");
    ASSERT_EQ(0, ::mkdir(folder.c_str(), 0700));
    folderUrl = wide("file://" + folder + "/");
    registry.setTransferEngineCallback(&engine);
  }
  void TearDown() override {
    // The recorder is declared after the engine and so would be destroyed before it. Calling
    // uninit here shuts the engine down while the recorder, the registry and the group all still
    // exist.
    engine.uninit();
    group.reset();
  }

  // A bucket on the service with these files (id, content).
  void addBucket(const std::vector<std::pair<std::string, std::string>>& files) {
    bv_emulator::SeedBucket seed;
    // The counter is static, so ids differ between the tests of one process: the first bucket is
    // b1 with tok1, the next b2 with tok2.
    seed.id = "b" + std::to_string(++s_counter);
    seed.token = "tok" + std::to_string(s_counter);
    for (const auto& f : files) seed.files.push_back({f.first, f.first + ".bin", f.second, "", 0});
    bucketId = emu.addBucket(seed);
    token = seed.token;
    // Kept so that tests can build matching details and compare the downloaded bytes later.
    contents = files;
  }

  // A new group of the bucket through the registry, subscribed.
  void makeGroup() {
    // May be called twice in a test: group and groupId then name the newer group, and the caller
    // must have saved the older ones.
    CDownloadGroup::TransferGroupInitParams params;
    params.bucketId = bucketId;
    params.bucketToken = token;
    params.bucketType = "DOWNLOAD";
    params.downloadFolder = folderUrl;
    // 1 MiB, or 1048576 bytes. The tests use files on both sides of it, such as 2097157 and 1000
    // bytes.
    params.minMultipartSize = 1u << 20;
    params.callback = static_cast<CDownloadManager::ICallback*>(&recorder);
    groupId = registry.createGroup(params);
    ASSERT_GE(groupId, 0);
    // The registry hands out the general group type. Poco's cast gives a null pointer when the
    // object is of another class, hence the check that follows.
    group = registry.getGroupById(groupId).cast<CDownloadGroup>();
    ASSERT_FALSE(group.isNull());
  }

  // Describes a file as an application would when queueing it. An empty path gives id.bin, the
  // name used in the seed; a test passes its own path to force a failure or to avoid a name clash.
  CDownloadManager::FileDownloadDetails details(const std::string& id, const std::string& content,
                                                const std::wstring& path = L"") {
    CDownloadManager::FileDownloadDetails d;
    d.fileId = id;
    d.path = path.empty() ? wide(id + ".bin") : path;
    d.size = content.size();
    d.modified = 1500000000000;
    d.url = emu.signedDownloadUrl(bucketId, id, 3600 * 1000);
    // Uses the emulator's clock and the same 3600 * 1000 = 3600000 ms as the signed link, so that
    // both run out together, far beyond the length of a test.
    d.expires = static_cast<uint64_t>(bv_emulator::ServiceModel::nowMs() + 3600 * 1000);
    return d;
  }
  // Keeps the order of contents, so index 1 here is the second file given to addBucket.
  std::vector<CDownloadManager::FileDownloadDetails> allDetails() {
    std::vector<CDownloadManager::FileDownloadDetails> out;
    for (const auto& f : contents) out.push_back(details(f.first, f.second));
    return out;
  }

  bv_test_support::TempDir dir{"bv-dlgroup"};
  bv_emulator::ServiceEmulator emu;
  Registry registry;
  CDownloadEngine engine{registry, 2, 3, 0};
  DownloadRecorder recorder;
  std::string folder;
  std::wstring folderUrl;
  std::string bucketId, token;
  std::vector<std::pair<std::string, std::string>> contents;
  // Stays -1 until a test creates or builds a group.
  int groupId = -1;
  Poco::SharedPtr<CDownloadGroup> group;
  static int s_counter;
};
int DownloadGroupTest::s_counter = 0;

TEST_F(DownloadGroupTest, CompletesWithoutAMarkAndLeavesTheRegistry) {
  // One file is over the 1 MiB multipart size and not a multiple of it (2097152 + 5), the other
  // well below it, so a single group handles both kinds.
  addBucket({{"f1", channel_test::patternBytes((2u << 20) + 5, 3)},
             {"f2", channel_test::patternBytes(1000, 4)}});
  makeGroup();
  CDownloadGroupsDbInfo::GroupInfo row;
  // Shows that the row exists before the transfer; otherwise its absence at the end would prove
  // nothing.
  ASSERT_TRUE(group_test::downloadGroupRow(groupId, row));
  EXPECT_EQ(folderUrl, row.downloadPath);
  engine.init();
  auto files = allDetails();
  group->queueFiles(files);
  engine.filesAdded();  // As the manager does after queueing.
  ASSERT_TRUE(recorder.waitForStatus(TMB::GROUP_STATUS_COMPLETED));
  const auto last = recorder.groups().back().state;
  EXPECT_EQ(TMB::GROUP_STATUS_COMPLETED, last.status);
  EXPECT_EQ(2u, last.completedFiles);
  EXPECT_EQ(last.bytesTotal, last.bytesTransferred);
  EXPECT_EQ(wide(folder + "/"), last.downloadFolder);
  for (const auto& f : contents)
    EXPECT_TRUE(bv_test_support::readFile(folder + "/" + f.first + ".bin") == f.second) << f.first;
  EXPECT_FALSE(group_test::downloadGroupRow(groupId, row)) << "a completed group's row goes";
  EXPECT_EQ(0u, group_test::downloadFileRows(groupId));
  // Used only to compare identity. The fixture's group pointer still owns the object, so no later
  // group can get the same address.
  const ITransferGroup* raw = group.get();
  // The engine drops the empty group after its last hand-back, which
  // follows the completion; a later request shows it is past that.
  CDownloadGroup::TransferGroupInitParams probeParams;
  probeParams.callback = static_cast<CDownloadManager::ICallback*>(&recorder);
  const int probeId = registry.createGroup(probeParams);
  // The probe group has no files. Its resume is one more request for the engine, and the first
  // state told for it marks that the engine has got that far.
  registry.getGroupById(probeId)->resumeGroup(true);
  ASSERT_TRUE(recorder.waitForGroup(
      [&](const CDownloadManager::GroupState& s) { return s.groupId == probeId; }));
  EXPECT_FALSE(registry.isGroupInList(raw)) << "the engine drops the empty group";
}

TEST_F(DownloadGroupTest, CompletesWithoutASubscribedApplication) {
  addBucket({{"quiet", channel_test::patternBytes(3000, 6)}});
  CDownloadGroup::TransferGroupInitParams params;
  params.bucketId = bucketId;
  params.bucketToken = token;
  params.downloadFolder = folderUrl;
  params.minMultipartSize = 1u << 20;
  // Skipping createGroup means choosing the id by hand. The tables were cleared, so 40 is free.
  params.groupId = 40;
  params.newGroup = true;
  // createGroup is bypassed, so the engine callback is handed over in the parameters.
  params.engineCallback = &engine;
  Poco::SharedPtr<CountingGroup> counting = new CountingGroup(params);  // No callback.
  registry.add(counting);
  group = counting;
  groupId = 40;
  engine.init();
  auto files = allDetails();
  group->queueFiles(files);
  engine.filesAdded();
  // With no recorder subscribed, the counting group is the only signal. It fires after the group
  // has handled the completion, so the state and the rows below are final.
  ASSERT_TRUE(counting->waitCompleted(1));
  CDownloadManager::GroupState state;
  group->getGroupState(state);
  EXPECT_EQ(TMB::GROUP_STATUS_COMPLETED, state.status);
  EXPECT_EQ(1u, state.completedFiles);
  CDownloadGroupsDbInfo::GroupInfo row;
  EXPECT_FALSE(group_test::downloadGroupRow(groupId, row)) << "a completed group's row goes";
  EXPECT_EQ(0u, group_test::downloadFileRows(groupId));
  EXPECT_TRUE(bv_test_support::readFile(folder + "/quiet.bin") == contents[0].second);
}

TEST_F(DownloadGroupTest, ProgressEventsAreThrottledAndStatusChangesAlwaysTold) {
  const std::string content = channel_test::patternBytes(600000, 7);
  addBucket({{"slow", content}});
  makeGroup();
  // About 1.5 s for the file: several throttle periods.
  emu.addFault(bv_emulator::FaultScript::slow("storage.get", 400000, 0,
                                              bv_emulator::FaultScript::kAlways));
  engine.init();
  auto files = allDetails();
  group->queueFiles(files);
  engine.filesAdded();  // As the manager does after queueing.
  ASSERT_TRUE(recorder.waitForStatus(TMB::GROUP_STATUS_COMPLETED));
  const auto told = recorder.groups();
  ASSERT_GE(told.size(), 3u) << "progress in between";
  // Between two progress events the group lets 250 ms pass; the callback's
  // clock is read a little after the group's, hence the margin. Queueing
  // makes the first one due at once.
  int transferring = 0;
  // Compares neighbouring events and measures only pairs that the throttle governs. A pair is
  // skipped when nothing was transferred yet, when the status changed, or when the later event is
  // at 100 percent, since these may follow at once.
  for (size_t i = 1; i < told.size(); ++i) {
    const auto& a = told[i - 1];
    const auto& b = told[i];
    if (a.state.bytesTransferred > 0 && a.state.status == b.state.status &&
        b.state.status == TMB::GROUP_STATUS_TRANSFERRING && b.state.percentTransferred < 100.0f) {
      ++transferring;
      // Times are in microseconds: 200000 is the 250 ms period less a 50 ms margin. Events at
      // 300000 and 560000 pass with a gap of 260000.
      EXPECT_GE(b.at - a.at, 200000) << "events " << i - 1 << " and " << i;
    }
  }
  // Keeps the loop from passing without having measured a single pair.
  EXPECT_GE(transferring, 1);
  EXPECT_EQ(TMB::GROUP_STATUS_COMPLETED, told.back().state.status) << "the last is never lost";
  EXPECT_EQ(content.size(), told.back().state.bytesTransferred);
  // The file's completion is told even right after a progress event.
  const auto fileStates = recorder.files();
  ASSERT_FALSE(fileStates.empty());
  EXPECT_EQ(TMB::FILE_STATUS_COMPLETED, fileStates.back().status);
  EXPECT_EQ(groupId, fileStates.back().groupId);
  EXPECT_EQ("slow", fileStates.back().fileId);
}

// One row of the state machine. The group starts either empty or paused
// with one queued file whose download the service holds up.
struct MachineCase {
  // Also becomes the test's name, so it must be unique and made of letters, digits or underscores.
  const char* name;
  bool waitingFile;
  unsigned startCounter;     // set (not stored) before the action
  const char* bucketStatus;  // at the service when the action runs; "" = as seeded
  // The four queueing actions use files that are refused when made, so the failure comes from
  // preparation and not from the network.
  enum Action {
    kQueueFailing,
    kQueueFailingTwice,
    kPauseThenQueueFailing,
    kManualResumeThenQueueFailing,
    kPause,
    kManualResume,
    kAutoResume,
    kCancel
  } action;
  // Empty means that the action must tell nothing at all about this group.
  std::vector<int32_t> told;  // the first group statuses told by the action
  int32_t errorType;          // of the last of them
  unsigned counter;           // afterwards
  bool rowPaused;             // stored Paused afterwards
  bool rowKept;               // the group row is still stored
};

// GoogleTest finds this by argument lookup and prints the case name instead of the raw bytes of
// the struct.
void PrintTo(const MachineCase& c, std::ostream* os) { *os << c.name; }

class DownloadGroupMachineTest : public DownloadGroupTest,
                                 public ::testing::WithParamInterface<MachineCase> {};

TEST_P(DownloadGroupMachineTest, Transition) {
  const MachineCase& c = GetParam();
  addBucket({{"held", channel_test::patternBytes(20000, 2)}});
  makeGroup();
  engine.init();
  if (c.waitingFile) {
    emu.addFault(bv_emulator::FaultScript::silent("storage.get", 0,
                                                  bv_emulator::FaultScript::kAlways));
    // The pause comes before queueing, so the engine makes the file but does not start it.
    group->pauseGroup();
    auto files = allDetails();
    group->queueFiles(files);
    engine.filesAdded();  // As the manager does after queueing.
    // Waits until the file's 20000 bytes appear in the total. Without this, the event from making
    // the file could arrive after the count taken below and be read as a result of the action.
    ASSERT_TRUE(recorder.waitForGroup([](const CDownloadManager::GroupState& s) {
      return s.status == TMB::GROUP_STATUS_PAUSED && s.bytesTotal == 20000;
    })) << "the file is made";
  }
  // Set in memory only, so the stored row still holds the old value. That is why the row's retry
  // count is checked below only when the action changed the counter.
  group->setRetryCounter(c.startCounter, false);
  // Changed only after the setup, so that the group is created and its file made while the bucket
  // still works.
  if (c.bucketStatus[0]) emu.model().setBucketStatus(bucketId, c.bucketStatus);
  // ".." names nothing inside the folder: the file is refused when made.
  std::vector<CDownloadManager::FileDownloadDetails> failing = {details("bad", "x", L"..")};
  std::vector<CDownloadManager::FileDownloadDetails> failingToo = {details("bad2", "y", L"..")};
  // Events from this index on belong to the action.
  const size_t before = recorder.groups().size();
  switch (c.action) {
    case MachineCase::kQueueFailing:
    case MachineCase::kQueueFailingTwice:
    case MachineCase::kPauseThenQueueFailing:
    case MachineCase::kManualResumeThenQueueFailing:
      // The pause or resume tells a state of its own before the failure does: pausing and then
      // failing gives PAUSED twice, the first from the pause itself.
      if (c.action == MachineCase::kPauseThenQueueFailing) group->pauseGroup();
      if (c.action == MachineCase::kManualResumeThenQueueFailing) group->resumeGroup(false);
      group->queueFiles(failing);
      // Both files are queued before the engine is woken. The table expects ERRORED to be told
      // twice but the counter to go only from 0 to 1.
      if (c.action == MachineCase::kQueueFailingTwice) group->queueFiles(failingToo);
      engine.filesAdded();  // As the manager does after queueing.
      break;
    case MachineCase::kPause:
      group->pauseGroup();
      break;
    case MachineCase::kManualResume:
    case MachineCase::kAutoResume:
      group->resumeGroup(c.action == MachineCase::kAutoResume);
      break;
    case MachineCase::kCancel:
      group->cancelGroup();
      break;
  }
  std::vector<int32_t> told;
  if (!c.told.empty()) {
    // Waits for the expected number of events and compares just those; later ones are ignored.
    // With before = 3 and two expected statuses, it waits for 5 events and reads indexes 3 and 4.
    ASSERT_TRUE(recorder.waitForGroupCount(before + c.told.size()))
        << "told: " << recorder.groups().size() - before;
    const auto all = recorder.groups();
    for (size_t i = before; i < before + c.told.size(); ++i) told.push_back(all[i].state.status);
    EXPECT_EQ(c.told, told);
    EXPECT_EQ(c.errorType, all[before + c.told.size() - 1].state.errorType);
  } else {
    // Nothing may be told: a request queued behind the action shows that
    // the engine is past it.
    CDownloadGroup::TransferGroupInitParams probeParams;
    probeParams.callback = static_cast<CDownloadManager::ICallback*>(&recorder);
    const int probeId = registry.createGroup(probeParams);
    registry.getGroupById(probeId)->resumeGroup(true);
    ASSERT_TRUE(recorder.waitForGroup(
        [&](const CDownloadManager::GroupState& s) { return s.groupId == probeId; }));
    const auto all = recorder.groups();
    // The probe's own events are in this range too, so the check is by group id and not by count.
    for (size_t i = before; i < all.size(); ++i)
      EXPECT_NE(groupId, all[i].state.groupId) << "told " << all[i].state.status;
  }
  EXPECT_EQ(c.counter, group->getRetryCounter());
  CDownloadGroupsDbInfo::GroupInfo row;
  // For a cancelled group the row must be gone, and the paused and retry checks are then skipped,
  // so rowPaused has no effect in that case.
  ASSERT_EQ(c.rowKept, group_test::downloadGroupRow(groupId, row));
  if (c.rowKept) {
    EXPECT_EQ(c.rowPaused, row.paused);
    if (c.counter != c.startCounter) {
      EXPECT_EQ(c.counter, row.retryCount) << "stored";
    }
  }
}

const int32_t T = TMB::GROUP_STATUS_TRANSFERRING, E = TMB::GROUP_STATUS_ERRORED,
              P = TMB::GROUP_STATUS_PAUSED;

// The limit shows in two rows: a failure at counter 9 gives 10 and ERRORED, while one at 10 leaves
// 10 and pauses the group, also in its row. A manual resume takes 5 to 0, but when the bucket
// turns out expired the counter stays 5. Error type 1 is expected only where the bucket is expired
// or deleted; a later file failure must not replace it.
INSTANTIATE_TEST_SUITE_P(
    Table, DownloadGroupMachineTest,
    ::testing::Values(
        MachineCase{"FailedFileErrorsAndCounts", false, 0, "", MachineCase::kQueueFailing, {E},
                    0, 1, false, true},
        MachineCase{"NinthFailureStillRetries", false, 9, "", MachineCase::kQueueFailing, {E}, 0,
                    10, false, true},
        MachineCase{"FailureAtTheLimitPauses", false, 10, "", MachineCase::kQueueFailing, {P, P},
                    0, 10, true, true},
        MachineCase{"AnErroredGroupCountsOneFailure", false, 0, "",
                    MachineCase::kQueueFailingTwice, {E, E}, 0, 1, false, true},
        MachineCase{"AFailureWhilePausedStaysPaused", false, 0, "",
                    MachineCase::kPauseThenQueueFailing, {P, P}, 0, 0, true, true},
        MachineCase{"AnExpiredBucketStaysTheReason", true, 5, "EXPIRED",
                    MachineCase::kManualResumeThenQueueFailing, {T, E, E}, 1, 5, false, true},
        MachineCase{"PausedGroupPausedAgainIsToldAgain", true, 0, "", MachineCase::kPause, {P},
                    0, 0, true, true},
        MachineCase{"ManualResumeResetsTheCounter", true, 5, "", MachineCase::kManualResume,
                    {T, T}, 0, 0, false, true},
        MachineCase{"AutoResumeLeavesAUserPauseAlone", true, 5, "", MachineCase::kAutoResume,
                    {}, 0, 5, true, true},
        MachineCase{"ResumeFindsTheBucketExpired", true, 5, "EXPIRED",
                    MachineCase::kManualResume, {T, E}, 1, 5, false, true},
        MachineCase{"ResumeFindsTheBucketDeleted", true, 0, "DELETED", MachineCase::kManualResume,
                    {T, E}, 1, 0, false, true},
        MachineCase{"CancelTellsNothingAndDropsTheRow", true, 0, "", MachineCase::kCancel, {}, 0,
                    0, true, false}),
    [](const ::testing::TestParamInfo<MachineCase>& i) { return std::string(i.param.name); });

TEST_F(DownloadGroupTest, AFileWhosePreparationFailedIsTriedAgainOnResume) {
  const std::string content = channel_test::patternBytes(5000, 9);
  addBucket({{"late", content}});
  makeGroup();
  engine.init();
  // A plain file stands where the file's folder must be made.
  const std::string blocker = folder + "/sub";
  // A directory cannot be created where a regular file has the same name, so making sub/late.bin
  // fails locally before any download.
  bv_test_support::writeFile(blocker, "in the way");
  std::vector<CDownloadManager::FileDownloadDetails> files = {
      details("late", content, L"sub/late.bin")};
  group->queueFiles(files);
  engine.filesAdded();  // As the manager does after queueing.
  ASSERT_TRUE(recorder.waitForStatus(TMB::GROUP_STATUS_ERRORED));
  const auto failed = recorder.files().back();
  EXPECT_EQ(TMB::FILE_STATUS_ERRORED, failed.status);
  EXPECT_EQ(transfer_defs::FILE_ERROR_LOCAL_IO, failed.errorType);
  EXPECT_EQ(1u, group->getRetryCounter());
  ASSERT_EQ(0, ::unlink(blocker.c_str()));
  // Drops the events of the failed attempt, so the wait below sees only what follows the resume.
  recorder.clear();
  // The file is not queued again and filesAdded is not called: the group has kept the errored
  // file, and the resume alone must get it going.
  group->resumeGroup(false);
  ASSERT_TRUE(recorder.waitForStatus(TMB::GROUP_STATUS_COMPLETED));
  EXPECT_TRUE(bv_test_support::readFile(folder + "/sub/late.bin") == content);
  EXPECT_EQ(0u, group->getRetryCounter()) << "a manual resume resets the counter";
}

TEST_F(DownloadGroupTest, DequeueOfAPendingFileDropsItAndItsRow) {
  addBucket({{"keep", channel_test::patternBytes(4000, 1)}, {"drop", "dropped"}});
  makeGroup();
  // Paused: the engine makes the files but takes none yet.
  group->pauseGroup();
  engine.init();
  auto files = allDetails();
  group->queueFiles(files);
  engine.filesAdded();  // As the manager does after queueing.
  // 4000 bytes plus the 7 of "dropped" make 4007. The group reaches this total only once both
  // files are made.
  const uint64_t total = contents[0].second.size() + contents[1].second.size();
  ASSERT_TRUE(recorder.waitForGroup([&](const CDownloadManager::GroupState& s) {
    return s.status == TMB::GROUP_STATUS_PAUSED && s.bytesTotal == total;
  })) << "the files are made";
  EXPECT_EQ(2u, group_test::downloadFileRows(groupId));
  std::vector<CDownloadManager::FileDownloadDetails> drop = {files[1]};
  // Takes effect before the call returns: the row count is checked right after it, with no wait.
  group->dequeueFile(drop);
  EXPECT_EQ(1u, group_test::downloadFileRows(groupId));
  group->resumeGroup(false);
  ASSERT_TRUE(recorder.waitForStatus(TMB::GROUP_STATUS_COMPLETED));
  EXPECT_EQ(1u, recorder.groups().back().state.completedFiles);
  EXPECT_FALSE(Poco::File(folder + "/drop.bin").exists()) << "a dequeued file is not fetched";
}

TEST_F(DownloadGroupTest, AFileIdHeldByAnotherGroupFailsAndLeavesItsRows) {
  addBucket({{"twice", channel_test::patternBytes(3000, 5)}});
  makeGroup();
  // The second makeGroup overwrites groupId and group, so the first group's are saved here.
  const int first = groupId;
  Poco::SharedPtr<CDownloadGroup> firstGroup = group;
  firstGroup->pauseGroup();  // Made, not fetched: its rows stay.
  engine.init();
  auto files = allDetails();
  firstGroup->queueFiles(files);
  ASSERT_TRUE(recorder.waitForGroup([&](const CDownloadManager::GroupState& s) {
    return s.groupId == first && s.bytesTotal == 3000;
  }));
  makeGroup();
  // Another local name, so that only the id is shared.
  std::vector<CDownloadManager::FileDownloadDetails> again = {
      details("twice", contents[0].second, L"again.bin")};
  group->queueFiles(again);
  engine.filesAdded();
  // Both groups report to the same recorder, so each wait in this test also filters by group id.
  ASSERT_TRUE(recorder.waitForFile([&](const TMB::FileState& f) {
    return f.groupId == groupId && f.status == TMB::FILE_STATUS_ERRORED;
  }));
  for (const TMB::FileState& f : recorder.files()) {
    if (f.groupId == groupId && f.status == TMB::FILE_STATUS_ERRORED) {
      EXPECT_EQ(transfer_defs::FILE_ERROR_PREPARATION, f.errorType) << "a clear reason";
    }
  }
  // The error code gives only the general kind of failure; the log text shows that the id clash
  // was the cause.
  EXPECT_NE(std::string::npos, bv_test_support::LibraryTestEnvironment::logText().find(
                                   "File with id twice belongs to another group"));
  EXPECT_EQ(1u, group_test::downloadFileRows(first));
  EXPECT_EQ(0u, group_test::downloadFileRows(groupId));
  group->cancelGroup();
  // Checked again after the cancel, because deleting rows by file id alone would also take the
  // first group's row.
  EXPECT_EQ(1u, group_test::downloadFileRows(first)) << "the first group keeps its file";
  firstGroup->resumeGroup(false);
  ASSERT_TRUE(recorder.waitForGroup([&](const CDownloadManager::GroupState& s) {
    return s.groupId == first && s.status == TMB::GROUP_STATUS_COMPLETED;
  }));
}

TEST_F(DownloadGroupTest, ADequeueDuringAReInitialisationRemovesTheFile) {
  addBucket({{"moving", channel_test::patternBytes((3u << 20) + 1, 7)}});
  CDownloadGroup::TransferGroupInitParams params;
  params.bucketId = bucketId;
  params.bucketToken = token;
  params.bucketType = "DOWNLOAD";
  params.downloadFolder = folderUrl;
  params.minMultipartSize = 1u << 20;
  params.callback = static_cast<CDownloadManager::ICallback*>(&recorder);
  params.groupId = 50;
  params.newGroup = true;
  params.engineCallback = &engine;
  Poco::SharedPtr<HoldingGroup> held = new HoldingGroup(params);
  registry.add(held);
  group = held;
  groupId = 50;
  // The service holds the ranges up: the file stays on the engine.
  emu.addFault(bv_emulator::FaultScript::silent("storage.get", 0,
                                                bv_emulator::FaultScript::kAlways));
  // Must be set before the engine starts. The test depends on this order: file taken, failure
  // reported, file dequeued, hand-back released.
  held->holdHandBack(true);
  engine.init();
  auto files = allDetails();
  group->queueFiles(files);
  engine.filesAdded();
  // The report below makes sense only for a file the engine already holds, so the test waits until
  // it has been taken.
  ASSERT_TRUE(held->waitHanded(1));
  // The file finds it cannot go on, as it reports that (a wrong size).
  TMB::FileState failed;
  failed.groupId = groupId;
  failed.status = TMB::FILE_STATUS_ERRORED;
  failed.errorType = transfer_defs::FILE_ERROR_NONE;
  failed.bytesTransferred = 0;
  failed.bytesTotal = contents[0].second.size();
  failed.bytesPerSecond = 0;
  failed.percentTransferred = 0;
  failed.estimatedEta = 0;
  std::string id = "moving";
  // Called from the test's thread in place of the file's own report. The last argument marks the
  // error as unrecoverable, so the group drops the file and means to add it again at the
  // hand-back.
  held->onDownloadProgress(id, 0, failed, true);
  // The user drops it while its channels are being cancelled.
  group->dequeueFile(files);
  held->holdHandBack(false);
  // Returns after the group has handled the hand-back, the moment at which the file would have
  // been added again.
  ASSERT_TRUE(held->waitHandedBack(1));
  CDownloadManager::GroupState state;
  group->getGroupState(state);
  // Had the file been added again, its 3145729 bytes would count here.
  EXPECT_EQ(0u, state.bytesTotal) << "not added again";
  EXPECT_NE(TMB::GROUP_STATUS_ERRORED, state.status);
  for (int32_t s : recorder.statuses()) EXPECT_NE(TMB::GROUP_STATUS_ERRORED, s);
  EXPECT_EQ(0u, group_test::downloadFileRows(groupId));
  // The engine took the file once and was not offered it a second time.
  EXPECT_EQ(1, held->handed());
}

}  // namespace
}  // namespace bv_transfers
