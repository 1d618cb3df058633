// Upload groups and their registry with real upload files, the real upload
// engine and channels, against the service emulator.

#include "groups/CUploadGroup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <Poco/URI.h>

#include "bv-emulator/ServiceEmulator.h"
#include "bv-test-support/LibraryTestEnvironment.h"
#include "bv-test-support/TempDir.h"
#include "bv-transfers/CBvTransfersGlobalConfig.h"
#include "bv-transfers/CSingleton.h"
#include "bvt-core/string_convert.h"
#include "channels/ChannelTestSupport.h"
#include "db/CChannelsDbInfo.h"
#include "db/CDatabaseDumpAnalyzer.h"
#include "engine/CUploadEngine.h"
#include "files/upload/CUploadFileBase.h"
#include "groups/CGroupManager.h"
#include "groups/GroupTestSupport.h"

BV_LIBRARY_TEST_ENVIRONMENT(bv_test_support::kTestInactivityMs);

namespace bv_transfers {
namespace {

using bv_emulator::FaultScript;
using group_test::TMB;
using group_test::UploadRecorder;

// 256 KiB, 262144 bytes, given to the groups as minMultipartSize. Test sizes are built from it so
// that the part count is known: 3 * kPartSize + 11 is 786443 bytes and ends up as four stored
// parts, the last holding the 11 odd bytes.
const uint64_t kPartSize = 256 * 1024;

// Poco::URI escapes reserved characters in the path, so a temporary directory with spaces still
// gives a valid URL. It is widened because file descriptions carry wide URLs.
std::wstring fileUrlOf(const std::string& path) {
  Poco::URI uri;
  uri.setScheme("file");
  uri.setPath(path);
  std::wstring w;
  string_convert::StringToWstring(uri.toString(), w);
  return w;
}

// A real upload group that keeps what it hands to the engine, and can hold
// the engine's hand-back of a file until the test lets it go.
class ObservedGroup : public CUploadGroup {
 public:
  using CUploadGroup::CUploadGroup;
  // The base call takes and releases the group's own mutex before m_mtx is locked, so the two are
  // not nested here. A null result is not recorded, which makes m_handed.size() the number of real
  // files handed out, a remade file counting again.
  Poco::SharedPtr<IUploadFile> popFileForUpload() override {
    Poco::SharedPtr<IUploadFile> f = CUploadGroup::popFileForUpload();
    std::lock_guard<std::mutex> lock(m_mtx);
    // Keeps a reference, so a test can still reach an object after the group has dropped it.
    if (!f.isNull()) m_handed.push_back(f);
    m_cv.notify_all();
    return f;
  }
  // Runs in three steps: count the hand-back as begun, wait while a test holds it, then let the
  // base group take the file back and count it as done. m_mtx is free during the base call, so a
  // test thread can go on using the observer meanwhile.
  void removeFileUploaded(IUploadFile* file, const std::string& uid) override {
    {
      std::unique_lock<std::mutex> lock(m_mtx);
      ++m_handBacksBegun;
      m_cv.notify_all();
      // The wait is bounded: after kWait the hand-back goes on even if still held, so a test that
      // ends early with the hold set does not block the engine thread for good.
      m_cv.wait_for(lock, group_test::kWait, [&] { return !m_hold; });
    }
    CUploadGroup::removeFileUploaded(file, uid);
    std::lock_guard<std::mutex> lock(m_mtx);
    ++m_handedBack;
    m_cv.notify_all();
  }
  bool waitHanded(size_t n) {
    std::unique_lock<std::mutex> lock(m_mtx);
    return m_cv.wait_for(lock, group_test::kWait, [&] { return m_handed.size() >= n; });
  }
  // Returns once the base group has finished with the n-th file, so whatever it does with rows and
  // entries inside the hand-back is settled by then.
  bool waitHandedBack(size_t n) {
    std::unique_lock<std::mutex> lock(m_mtx);
    return m_cv.wait_for(lock, group_test::kWait, [&] { return m_handedBack >= n; });
  }
  // The engine has reached the n-th hand-back (and waits there if held).
  bool waitHandBackBegun(size_t n) {
    std::unique_lock<std::mutex> lock(m_mtx);
    return m_cv.wait_for(lock, group_test::kWait, [&] { return m_handBacksBegun >= n; });
  }
  // Set the hold before the hand-back can begin; one that is already past the wait is not stopped.
  void holdHandBack(bool hold) {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_hold = hold;
    m_cv.notify_all();
  }
  // The file's change as its watcher reports it, on the n-th object handed.
  void changeHanded(size_t n) {
    files_watch::FileSystemEvent event = files_watch::FS_EVENT_MODIFIED;
    // The index counts from zero while waitHanded takes a count, so waitHanded(2) goes before
    // changeHanded(1). at() throws if that object has not been handed out yet. handed() gives a
    // copy, so the file reports its change with m_mtx free.
    handed().at(n).cast<CUploadFileBase>()->fileChangeDetected(event);
  }
  std::vector<Poco::SharedPtr<IUploadFile>> handed() {
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_handed;
  }
  // Runs before ~CUploadGroup, so these references to the files go while the base group is still
  // whole.
  ~ObservedGroup() override {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_handed.clear();
  }

 private:
  std::mutex m_mtx;
  std::condition_variable m_cv;
  std::vector<Poco::SharedPtr<IUploadFile>> m_handed;
  // At most m_handBacksBegun; the difference is the number of files held in the wait or inside the
  // base call.
  size_t m_handedBack = 0;
  size_t m_handBacksBegun = 0;
  bool m_hold = false;
};

// A real upload group that notes whether its mutex was free while it asked
// the service for the bucket's status.
class ExpiryProbeGroup : public CUploadGroup {
 public:
  using CUploadGroup::CUploadGroup;
  // Atomic because the check runs on the engine thread and the test thread reads the counters.
  std::atomic<int> checks{0};
  std::atomic<int> checksUnderMutex{0};

 protected:
  bool isBucketExpired() override {
    // tryLock does not wait, so the probe cannot block on the mutex it is testing. A lock it gets
    // is given back at once, before the base class makes the real request.
    if (m_mutex.tryLock())
      m_mutex.unlock();
    else
      ++checksUnderMutex;
    ++checks;
    return CUploadGroup::isBucketExpired();
  }
};

// A real upload group whose bucket-status request is answered at once (a
// live one) and may be overtaken by a pause; it tells when a resume ended.
class PausingProbeGroup : public CUploadGroup {
 public:
  using CUploadGroup::CUploadGroup;
  // Set by the test thread before the resume is asked for, read on the thread that runs the
  // resume.
  std::atomic<bool> pauseDuringCheck{false};
  std::atomic<int> checks{0};
  bool waitResumes(int n) {
    std::unique_lock<std::mutex> lock(m_mtx);
    return m_cv.wait_for(lock, group_test::kWait, [&] { return m_resumes >= n; });
  }

 protected:
  bool isBucketExpired() override {
    ++checks;
    // Pausing from inside the request puts the pause exactly between the start of the resume and
    // its answer, with no timing involved. The false returned below means the bucket is alive, so
    // only the pause can stop the resume.
    if (pauseDuringCheck) pauseGroup();  // The user, while the request runs.
    return false;
  }
  void onResumeUnlocked() override {
    // The base runs first, so m_resumes counts finished resumes, and a test woken by waitResumes
    // sees the state they left. A resume that leaves a paused group alone is counted too.
    CUploadGroup::onResumeUnlocked();
    std::lock_guard<std::mutex> lock(m_mtx);
    ++m_resumes;
    m_cv.notify_all();
  }

 private:
  std::mutex m_mtx;
  std::condition_variable m_cv;
  int m_resumes = 0;
};

class Registry : public CGroupManager {
 public:
  // Lets a test register a group object of its own class, which createGroup would not build.
  void add(const Poco::SharedPtr<ITransferGroup>& g) { appendGroup(g); }
};

class UploadGroupTest : public ::testing::Test {
 protected:
  // The tables are cleared before any group exists, so rows and ids of an earlier test cannot leak
  // in, and the emulator has to be running before its base URL is taken as the REST end point.
  // Groups made by createGroup rely on the engine callback set at the end, as params() leaves
  // engineCallback null.
  void SetUp() override {
    group_test::clearTables();
    emu.start();
    CBvTransfersGlobalConfig::getInstance()->setRestEndPointUrl(emu.baseUrl());
    token = "tok" + std::to_string(++s_counter);
    bucketId = emu.addBucket({"ub" + std::to_string(s_counter), token, "INITIALIZED", 0, {}});
    authToken = emu.model().issueAuthToken(3600 * 1000);
    registry.setTransferEngineCallback(static_cast<IUploadEngineCallback*>(&engine));
  }
  // The engine stops before the fixture lets go of the group. It also has to stop before the
  // members are destroyed: recorder is declared after engine and so goes first, and an engine
  // still running could report to it.
  void TearDown() override {
    engine.uninit();
    group.reset();
  }

  // Leaves engineCallback null and verifyTransfers false, as the struct's constructor sets them;
  // makeOwnGroup fills in the rest by hand.
  CUploadGroup::TransferGroupInitParams params() {
    CUploadGroup::TransferGroupInitParams p;
    p.bucketId = bucketId;
    p.bucketToken = token;
    p.bucketType = "UPLOAD";
    p.minMultipartSize = kPartSize;
    p.callback = static_cast<CUploadManager::ICallback*>(&recorder);
    return p;
  }
  // A new group through the registry.
  void makeGroup() {
    auto p = params();
    // A negative id means that no group was made. A second call replaces group and groupId, while
    // the earlier group lives on in the registry; a test that needs the earlier id has to save it
    // first.
    groupId = registry.createGroup(p);
    ASSERT_GE(groupId, 0);
    group = registry.getGroupById(groupId).cast<CUploadGroup>();
  }

  // A group of the engine's registry, made directly.
  template <class Group>
  Poco::SharedPtr<Group> makeOwnGroup(int id) {
    // The caller picks the id and the class. The group is added to the registry that the engine
    // was built on, which is how the engine gets to it, and is also kept in group so that shared
    // helpers and TearDown work as they do after makeGroup.
    auto p = params();
    p.groupId = id;
    // Makes the constructor store the group's row, which the tests on stored state read back.
    p.newGroup = true;
    p.engineCallback = &engine;
    Poco::SharedPtr<Group> made = new Group(p);
    registry.add(made);
    group = made;
    groupId = id;
    return made;
  }
  // Every stored row of that file uid: its file row and its channel rows.
  size_t rowsOfFile(const std::string& uid) {
    // Adds up both tables, each matching row counting one: a file row with three channel rows
    // gives 4. Zero therefore means that neither the file nor any of its channels is stored.
    std::vector<CFilesDbInfo::FileInfo> files;
    CDatabase::getInstance()->getFilesInfo()->extractAll(files);
    std::vector<CChannelsDbInfo::ChannelInfo> channels;
    CDatabase::getInstance()->getChannelsInfo()->extractAll(channels);
    size_t n = 0;
    for (const auto& f : files) n += f.fileUid == uid;
    for (const auto& c : channels) n += c.fileUid == uid;
    return n;
  }

  std::string writeLocal(const std::string& name, const std::string& bytes) {
    const std::string path = dir.file(name);
    bv_test_support::writeFile(path, bytes);
    return path;
  }
  // A file the service knows, for a multi-part upload.
  CUploadManager::FileDesc multiDesc(const std::string& path) {
    // uploadUrl and headers stay empty, which is what sets this apart from singleDesc. The uid is
    // the service's own, so emu.file() finds the upload under it later.
    CUploadManager::FileDesc d;
    d.uid = emu.addFile(bucketId, {"", "m" + std::to_string(++s_counter), "", "", 0});
    d.fileUrl = fileUrlOf(path);
    return d;
  }
  // A file added with its single-part upload URL and headers.
  CUploadManager::FileDesc singleDesc(const std::string& path, uint64_t size) {
    // Asks the service model to add the file, as an application would, and copies the upload URL
    // and headers from its answer. The size has to be that of the local file, so callers pass the
    // length of the bytes they wrote.
    Json::Value req;
    req["token"] = token;
    Json::Value f;
    f["name"] = "s" + std::to_string(++s_counter);
    f["size"] = Json::UInt64(size);
    req["files"].append(f);
    const auto a = emu.model().addFiles(authToken, bucketId, req);
    EXPECT_EQ(200, a.status);
    const Json::Value& entry = a.body["files"][0];
    CUploadManager::FileDesc d;
    d.uid = entry["file"]["id"].asString();
    d.fileUrl = fileUrlOf(path);
    d.uploadUrl = entry["uploadDetails"]["put"]["url"].asString();
    const Json::Value& headers = entry["uploadDetails"]["put"]["headers"];
    for (const auto& key : headers.getMemberNames()) d.headers.emplace_back(key, headers[key].asString());
    return d;
  }
  // Matches uid and status together, so events of other files do not end the wait. A test that
  // expects a status the recorder may already hold clears the recorder first.
  bool fileEnded(const std::string& uid, int32_t status) {
    return recorder.waitForFile(
        [&](const TMB::FileState& f) { return f.fileId == uid && f.status == status; });
  }

  bv_test_support::TempDir dir{"bv-upgroup"};
  bv_emulator::ServiceEmulator emu;
  Registry registry;
  // Works on registry and so is declared after it: members are destroyed in reverse order, and the
  // engine goes before the registry it refers to.
  CUploadEngine engine{registry, 2, 3, 0};
  UploadRecorder recorder;
  std::string bucketId, token, authToken;
  int groupId = -1;
  Poco::SharedPtr<CUploadGroup> group;
  // Static because gtest builds a new fixture for each test; the count goes on, so tokens, bucket
  // names and file names do not repeat within a run. SetUp and both description helpers advance
  // it.
  static int s_counter;
};
int UploadGroupTest::s_counter = 0;

TEST_F(UploadGroupTest, StaysTransferringAtFullPercentUntilMarked) {
  const std::string small = channel_test::patternBytes(1000, 1);
  const std::string large = channel_test::patternBytes(3 * kPartSize + 11, 2);
  std::vector<CUploadManager::FileDesc> files = {
      singleDesc(writeLocal("small.bin", small), small.size()),
      multiDesc(writeLocal("large.bin", large))};
  makeGroup();
  engine.init();
  group->queueFiles(files);
  engine.filesAdded();  // As the manager does after queueing.
  ASSERT_TRUE(fileEnded(files[0].uid, TMB::FILE_STATUS_COMPLETED));
  ASSERT_TRUE(fileEnded(files[1].uid, TMB::FILE_STATUS_COMPLETED));
  // Both files together: 1000 + 786443 = 787443 bytes.
  ASSERT_TRUE(recorder.waitForGroup([&](const CUploadManager::GroupState& s) {
    return s.percentTransferred == 100.0f && s.bytesTransferred == small.size() + large.size();
  }));
  // Has to come before the mark below, after which a COMPLETED is expected.
  for (int32_t s : recorder.statuses()) EXPECT_NE(TMB::GROUP_STATUS_COMPLETED, s);
  CUploadManager::GroupState snapshot;
  group->getGroupState(snapshot);
  EXPECT_EQ(TMB::GROUP_STATUS_TRANSFERRING, snapshot.status);
  EXPECT_FALSE(snapshot.marked);
  CGroupsDbInfo::GroupInfo row;
  EXPECT_TRUE(group_test::uploadGroupRow(groupId, row)) << "rows stay until the mark";

  // With false the mark is made on this thread rather than queued for the engine. All files are
  // done by now, so the mark itself completes the group, and its rows are gone when the checks
  // below run.
  group->markQueue(false);
  ASSERT_TRUE(recorder.waitForStatus(TMB::GROUP_STATUS_COMPLETED));
  EXPECT_TRUE(recorder.groups().back().state.marked);
  EXPECT_FALSE(group_test::uploadGroupRow(groupId, row));
  CFilesDbInfo::FileInfo fileRow;
  std::vector<CFilesDbInfo::FileInfo> fileRows;
  CDatabase::getInstance()->getFilesInfo()->extractAll(fileRows);
  EXPECT_TRUE(fileRows.empty()) << "the files' rows go with the group";
  const auto stored = emu.file(bucketId, files[1].uid);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(4u, stored->parts.size());

  std::vector<CUploadManager::FileDesc> late = {singleDesc(writeLocal("late.bin", "x"), 1)};
  // Counted just before the refused call, so any state told because of it would show as a larger
  // count.
  const size_t told = recorder.groups().size();
  group->queueFiles(late);
  EXPECT_EQ(told, recorder.groups().size()) << "a marked group takes no more files";
  EXPECT_NE(std::string::npos, bv_test_support::LibraryTestEnvironment::logText().find(
                                   "Unable to add files to a group, since it's already marked!"));
}

TEST_F(UploadGroupTest, AChangedFileIsBuiltAgainAndSentInTheSameRun) {
  const std::string before = channel_test::patternBytes(3 * kPartSize, 3);
  const std::string after = channel_test::patternBytes(2 * kPartSize + 5, 4);
  const std::string path = writeLocal("changing.bin", before);
  std::vector<CUploadManager::FileDesc> files = {multiDesc(path)};
  Poco::SharedPtr<ObservedGroup> observed = makeOwnGroup<ObservedGroup>(77);
  // The service holds the parts up while the file changes.
  emu.addFault(FaultScript::silent("storage.put", 0, FaultScript::kAlways));
  engine.init();
  group->queueFiles(files);
  engine.filesAdded();
  ASSERT_TRUE(observed->waitHanded(1));
  emu.clearFaults();  // For the parts of the new object only.
  // The new bytes are written before the change is reported, because the group makes the file
  // again from its description and must find the new size on disk.
  bv_test_support::writeFile(path, after);
  files_watch::FileSystemEvent event = files_watch::FS_EVENT_MODIFIED;
  observed->handed()[0].cast<CUploadFileBase>()->fileChangeDetected(event);
  // This error belongs to the old object, which cannot go on. The group stays out of ERRORED
  // throughout, as the loop over the statuses checks.
  ASSERT_TRUE(fileEnded(files[0].uid, TMB::FILE_STATUS_ERRORED));
  // Handed back, made again from its description and sent, with no resume.
  ASSERT_TRUE(fileEnded(files[0].uid, TMB::FILE_STATUS_COMPLETED));
  ASSERT_TRUE(observed->waitHanded(2));
  for (int32_t s : recorder.statuses()) EXPECT_NE(TMB::GROUP_STATUS_ERRORED, s);
  group->markQueue(false);
  ASSERT_TRUE(recorder.waitForStatus(TMB::GROUP_STATUS_COMPLETED));
  const auto stored = emu.file(bucketId, files[0].uid);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ("COMPLETED", stored->uploadState);
  uint64_t sent = 0;
  for (const auto& part : stored->parts) sent += part.size;
  // The new content is 2 * 262144 + 5 = 524293 bytes and the old one was 786432, so the sum tells
  // which of the two the service holds.
  EXPECT_EQ(after.size(), sent) << "the new content";
  EXPECT_EQ(0u, group->getRetryCounter());
  EXPECT_EQ(0u, rowsOfFile(files[0].uid)) << "neither object leaves rows";
}

// A resume that reaches a file before the engine has taken back its last
// part, and whose completion the service refuses as no such upload: the
// file starts over, and the engine must still get the new upload's parts.
TEST_F(UploadGroupTest, AResumeThatStartsAHandedFileOverGivesTheNewPartsToTheEngine) {
  const std::string content = channel_test::patternBytes(2 * kPartSize + 7, 8);
  std::vector<CUploadManager::FileDesc> files = {multiDesc(writeLocal("over.bin", content))};
  Poco::SharedPtr<ObservedGroup> observed = makeOwnGroup<ObservedGroup>(78);
  // Refused (each sent twice) after the last part and again by the resume.
  emu.addFault(FaultScript::statusCode("multipart.complete", 404, 4));
  // Set before the engine starts, so that the very first hand-back is caught. The group then still
  // counts the file as being with the engine when the resume reaches it.
  observed->holdHandBack(true);
  engine.init();
  group->queueFiles(files);
  engine.filesAdded();
  ASSERT_TRUE(fileEnded(files[0].uid, TMB::FILE_STATUS_ERRORED));
  ASSERT_TRUE(observed->waitHandBackBegun(1));
  // Read before the resume, which replaces the upload and its id.
  const std::string firstId = emu.file(bucketId, files[0].uid)->uploadId;
  // The resume as the engine runs it, while the engine's own thread is
  // still on its way to hand the file back.
  recorder.clear();
  // Runs the resume on this thread, since the engine's own thread is stopped in the held
  // hand-back. Its effects are there on return, so the two initialize requests, one for each
  // upload, can be counted at once.
  group->resumeGroupAsync(false);
  EXPECT_EQ(2u, emu.requests("multipart.initialize").size()) << "started over";
  observed->holdHandBack(false);
  ASSERT_TRUE(fileEnded(files[0].uid, TMB::FILE_STATUS_COMPLETED));
  ASSERT_TRUE(observed->waitHanded(2)) << "handed to the engine again";
  const auto stored = emu.file(bucketId, files[0].uid);
  ASSERT_TRUE(stored.has_value());
  EXPECT_NE(firstId, stored->uploadId);
  EXPECT_EQ("COMPLETED", stored->uploadState);
  uint64_t sent = 0;
  for (const auto& part : stored->parts) sent += part.size;
  EXPECT_EQ(content.size(), sent);
  group->markQueue(false);
  ASSERT_TRUE(recorder.waitForStatus(TMB::GROUP_STATUS_COMPLETED));
  EXPECT_EQ(0u, rowsOfFile(files[0].uid));
}

// Covers the rows of a replaced object, which the group keeps until the file is made again or
// dequeued. Here the dequeue comes first and has to remove them.
TEST_F(UploadGroupTest, DequeueOfAFileWaitingToBeMadeAgainDropsItsRows) {
  const std::string path = writeLocal("readded.bin", channel_test::patternBytes(3 * kPartSize, 5));
  std::vector<CUploadManager::FileDesc> files = {multiDesc(path)};
  Poco::SharedPtr<ObservedGroup> observed = makeOwnGroup<ObservedGroup>(78);
  emu.addFault(FaultScript::silent("storage.put", 0, FaultScript::kAlways));
  engine.init();
  group->queueFiles(files);
  engine.filesAdded();
  ASSERT_TRUE(observed->waitHanded(1));
  bv_test_support::writeFile(path, channel_test::patternBytes(kPartSize + 1, 6));
  observed->changeHanded(0);
  ASSERT_TRUE(observed->waitHanded(2)) << "made again at once the first time";
  // A second change: the file waits for a resume, its old object's rows
  // with it.
  observed->changeHanded(1);
  ASSERT_TRUE(recorder.waitForStatus(TMB::GROUP_STATUS_ERRORED));
  // Waits for the base group to finish the second hand-back; before that, a third object could
  // still be on its way and the rows still changing.
  ASSERT_TRUE(observed->waitHandedBack(2));
  ASSERT_EQ(2u, observed->handed().size()) << "no third object: only the old one's rows";
  EXPECT_LT(0u, rowsOfFile(files[0].uid));
  recorder.clear();
  group->dequeueFile(files);
  EXPECT_EQ(0u, rowsOfFile(files[0].uid));
  // The rows are counted a second time after the group has told that it is empty, which would show
  // a late report that stored the file again.
  ASSERT_TRUE(recorder.waitForGroup([](const CUploadManager::GroupState& s) { return s.empty; }));
  EXPECT_EQ(0u, rowsOfFile(files[0].uid)) << "nothing of it is stored again";
}

TEST_F(UploadGroupTest, ADequeueDuringAChangeCancelRemovesTheFile) {
  const std::string path = writeLocal("gone.bin", channel_test::patternBytes(3 * kPartSize, 10));
  std::vector<CUploadManager::FileDesc> files = {multiDesc(path)};
  Poco::SharedPtr<ObservedGroup> observed = makeOwnGroup<ObservedGroup>(80);
  emu.addFault(FaultScript::silent("storage.put", 0, FaultScript::kAlways));
  // Keeps the file between its change and its hand-back, the stretch in which the dequeue has to
  // arrive. Without the hold the file could be made again first.
  observed->holdHandBack(true);
  engine.init();
  group->queueFiles(files);
  engine.filesAdded();
  ASSERT_TRUE(observed->waitHanded(1));
  bv_test_support::writeFile(path, channel_test::patternBytes(kPartSize, 11));
  observed->changeHanded(0);
  ASSERT_TRUE(fileEnded(files[0].uid, TMB::FILE_STATUS_ERRORED));
  // The user drops the file while its channels are being cancelled.
  group->dequeueFile(files);
  observed->holdHandBack(false);
  ASSERT_TRUE(observed->waitHandedBack(1));
  EXPECT_EQ(0u, rowsOfFile(files[0].uid)) << "not made again";
  CUploadManager::GroupState state;
  group->getGroupState(state);
  EXPECT_TRUE(state.empty);
  // The 786432 bytes of the dropped file no longer count, and the error that its change caused
  // must not stay behind as the group's status.
  EXPECT_EQ(0u, state.bytesTotal);
  EXPECT_NE(TMB::GROUP_STATUS_ERRORED, state.status);
  EXPECT_EQ(1u, observed->handed().size());
}

TEST_F(UploadGroupTest, ReQueueOfAUidStillLeavingIsRefusedWithAReason) {
  const std::string path = writeLocal("leaving.bin", channel_test::patternBytes(3 * kPartSize, 12));
  std::vector<CUploadManager::FileDesc> files = {multiDesc(path)};
  Poco::SharedPtr<ObservedGroup> observed = makeOwnGroup<ObservedGroup>(81);
  emu.addFault(FaultScript::silent("storage.put", 0, FaultScript::kAlways));
  observed->holdHandBack(true);
  engine.init();
  group->queueFiles(files);
  engine.filesAdded();
  ASSERT_TRUE(observed->waitHanded(1));
  group->dequeueFile(files);  // Its channels are cancelled; held on the way back.
  // The error waited for below must come from the second queueing, so earlier events are dropped.
  recorder.clear();
  // The dequeued entry stays until the engine hands the file back, and a uid in that state cannot
  // be added again. The refusal reaches the application as a file event, and once the old entry
  // has left the group is empty: the refused request was not kept for later.
  group->queueFiles(files);
  ASSERT_TRUE(fileEnded(files[0].uid, TMB::FILE_STATUS_ERRORED));
  EXPECT_EQ(transfer_defs::FILE_ERROR_PREPARATION, recorder.files().back().errorType)
      << "a clear reason, not an unknown one";
  observed->holdHandBack(false);
  ASSERT_TRUE(observed->waitHandedBack(1));
  CUploadManager::GroupState state;
  group->getGroupState(state);
  EXPECT_TRUE(state.empty);
}

// Five objects in a row. The first change is made good at once (object 2); the second fails the
// group with counter 1, and an automatic resume makes object 3; its change gives counter 2; a
// manual resume sets the counter to 0 and makes object 4; its change is again made good at once by
// object 5, which is sent.
TEST_F(UploadGroupTest, AFileThatKeepsChangingWaitsForAResume) {
  const std::string path = writeLocal("restless.bin", channel_test::patternBytes(3 * kPartSize, 13));
  std::vector<CUploadManager::FileDesc> files = {multiDesc(path)};
  Poco::SharedPtr<ObservedGroup> observed = makeOwnGroup<ObservedGroup>(82);
  emu.addFault(FaultScript::silent("storage.put", 0, FaultScript::kAlways));
  engine.init();
  group->queueFiles(files);
  engine.filesAdded();
  ASSERT_TRUE(observed->waitHanded(1));
  // Tests status and counter in the same state, so an ERRORED told earlier with another count does
  // not match.
  auto erroredWith = [&](unsigned retries) {
    return recorder.waitForGroup([&](const CUploadManager::GroupState& s) {
      return s.status == TMB::GROUP_STATUS_ERRORED && s.retryCounter == retries;
    });
  };
  // The first change: made again at once, nothing counted.
  observed->changeHanded(0);
  ASSERT_TRUE(observed->waitHanded(2));
  EXPECT_EQ(0u, group->getRetryCounter());
  // Again: the group fails once, and only a resume makes the file again.
  observed->changeHanded(1);
  ASSERT_TRUE(erroredWith(1));
  ASSERT_TRUE(observed->waitHandedBack(2));
  EXPECT_EQ(2u, observed->handed().size()) << "not made again on its hand-back";
  group->resumeGroup(true);  // As the restarter does.
  ASSERT_TRUE(observed->waitHanded(3));
  // Each further change costs one automatic retry.
  observed->changeHanded(2);
  ASSERT_TRUE(erroredWith(2));
  ASSERT_TRUE(observed->waitHandedBack(3));
  EXPECT_EQ(3u, observed->handed().size());
  // A manual resume starts afresh: counter reset, one change made again at once.
  group->resumeGroup(false);
  ASSERT_TRUE(observed->waitHanded(4));
  EXPECT_EQ(0u, group->getRetryCounter());
  emu.clearFaults();  // For the last object's parts.
  const std::string last = channel_test::patternBytes(kPartSize + 3, 14);
  bv_test_support::writeFile(path, last);
  observed->changeHanded(3);
  ASSERT_TRUE(observed->waitHanded(5));
  EXPECT_EQ(0u, group->getRetryCounter());
  group->markQueue(false);
  ASSERT_TRUE(recorder.waitForStatus(TMB::GROUP_STATUS_COMPLETED));
  const auto stored = emu.file(bucketId, files[0].uid);
  ASSERT_TRUE(stored.has_value());
  uint64_t sent = 0;
  for (const auto& part : stored->parts) sent += part.size;
  EXPECT_EQ(last.size(), sent);
}

TEST_F(UploadGroupTest, AMarkedGroupWaitsForAChangedFileToComeBack) {
  const std::string before = channel_test::patternBytes(3 * kPartSize, 15);
  const std::string after = channel_test::patternBytes(kPartSize + 7, 16);
  const std::string path = writeLocal("waited.bin", before);
  std::vector<CUploadManager::FileDesc> files = {
      multiDesc(path), multiDesc(writeLocal("other.bin", channel_test::patternBytes(2000, 17)))};
  Poco::SharedPtr<ObservedGroup> observed = makeOwnGroup<ObservedGroup>(83);
  emu.addFault(FaultScript::silent("storage.put", 0, FaultScript::kAlways));
  observed->holdHandBack(true);
  engine.init();
  group->queueFiles(files);
  engine.filesAdded();
  ASSERT_TRUE(observed->waitHanded(1));
  // The rest of the test changes object 0 and drops files[1], so it has to be certain that
  // files[0] was handed out first. The lambda is there because getUid fills an argument instead of
  // returning the uid.
  ASSERT_EQ(files[0].uid, [&] {
    std::string uid;
    observed->handed()[0]->getUid(uid);
    return uid;
  }());
  // Marked while neither file is done, so nothing completes yet. The mark stays with the group,
  // and no second one is made before the COMPLETED expected at the end.
  group->markQueue(false);
  bv_test_support::writeFile(path, after);
  observed->changeHanded(0);
  ASSERT_TRUE(fileEnded(files[0].uid, TMB::FILE_STATUS_ERRORED));
  // Dropping the other file leaves only the changed one, still on its way.
  std::vector<CUploadManager::FileDesc> other = {files[1]};
  // The group is now marked and its one remaining file has just reported an error. It must not
  // take that for the end, as the file will be made again when it is handed back.
  group->dequeueFile(other);
  CUploadManager::GroupState state;
  group->getGroupState(state);
  EXPECT_NE(TMB::GROUP_STATUS_COMPLETED, state.status) << "not before the changed file";
  for (int32_t s : recorder.statuses()) EXPECT_NE(TMB::GROUP_STATUS_COMPLETED, s);
  // The faults go before the hold does, so the parts of the remade file meet a service that
  // answers.
  emu.clearFaults();
  observed->holdHandBack(false);
  ASSERT_TRUE(fileEnded(files[0].uid, TMB::FILE_STATUS_COMPLETED));
  ASSERT_TRUE(recorder.waitForStatus(TMB::GROUP_STATUS_COMPLETED));
  const auto stored = emu.file(bucketId, files[0].uid);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ("COMPLETED", stored->uploadState);
}

TEST_F(UploadGroupTest, AUidQueuedTwiceIsSentOnceAndTheGroupCompletes) {
  const std::string content = channel_test::patternBytes(2000, 8);
  CUploadManager::FileDesc desc = singleDesc(writeLocal("twice.bin", content), content.size());
  // The uid is queued three times in all, twice in this call and once in the next. The first is
  // taken and the other two are logged, hence the two log lines expected below, and bytesTotal
  // stays at 2000.
  std::vector<CUploadManager::FileDesc> files = {desc, desc};
  makeGroup();
  engine.init();
  group->queueFiles(files);
  std::vector<CUploadManager::FileDesc> again = {desc};
  group->queueFiles(again);
  engine.filesAdded();
  ASSERT_TRUE(fileEnded(desc.uid, TMB::FILE_STATUS_COMPLETED));
  group->markQueue(false);
  EXPECT_TRUE(recorder.waitForStatus(TMB::GROUP_STATUS_COMPLETED, std::chrono::seconds(10)));
  EXPECT_EQ(2, bv_test_support::LibraryTestEnvironment::countLogLines(
                   "Trying to add file with id " + desc.uid + " to group " +
                   std::to_string(groupId) + ", but it's already enqueued!"));
  CUploadManager::GroupState state;
  group->getGroupState(state);
  EXPECT_EQ(content.size(), state.bytesTotal) << "counted once";
}

TEST_F(UploadGroupTest, ResumeAsksTheBucketStatusWithoutTheGroupMutex) {
  // A request made under the group's mutex would stall the API thread and every file reporting
  // progress until the service answered. The group has no files, so the resume is all that happens
  // to it.
  Poco::SharedPtr<ExpiryProbeGroup> probe = makeOwnGroup<ExpiryProbeGroup>(79);
  engine.init();
  group->resumeGroup(false);
  // Told once at the start of the resume and once by the resumed group.
  ASSERT_TRUE(recorder.waitForGroupCount(2));
  EXPECT_EQ(1, probe->checks.load());
  EXPECT_EQ(0, probe->checksUnderMutex.load());
}

// How a resume meets a pause: one the user makes during the resume's
// bucket-status request wins, and an automatic resume leaves a paused
// group alone; a manual one resumes it.
TEST_F(UploadGroupTest, APauseIsNotUndoneByAResume) {
  // checks is the number of bucket-status requests the resume may make: 0 where it has to stop at
  // the pause before asking, otherwise 1. pausedAfter is compared with both the live group and its
  // stored row.
  struct Case {
    const char* name;
    bool pausedBefore;
    bool pauseDuringCheck;
    bool autoResume;
    int checks;
    bool pausedAfter;
  };
  const Case cases[] = {
      {"PauseDuringTheRequest", false, true, false, 1, true},
      {"AutomaticResumeOfAPausedGroup", true, false, true, 0, true},
      {"ManualResumeOfAPausedGroup", true, false, false, 1, false},
  };
  engine.init();
  int id = 90;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The id is raised before use, so the cases run as groups 91, 92 and 93, each with its own
    // row.
    Poco::SharedPtr<PausingProbeGroup> probe = makeOwnGroup<PausingProbeGroup>(++id);
    if (c.pausedBefore) probe->pauseGroup();
    probe->pauseDuringCheck = c.pauseDuringCheck;
    probe->resumeGroup(c.autoResume);
    ASSERT_TRUE(probe->waitResumes(1));
    EXPECT_EQ(c.checks, probe->checks.load());
    EXPECT_EQ(c.pausedAfter, probe->isPaused());
    CGroupsDbInfo::GroupInfo row;
    ASSERT_TRUE(group_test::uploadGroupRow(id, row));
    EXPECT_EQ(c.pausedAfter, row.paused) << "the stored mark agrees";
  }
}

TEST_F(UploadGroupTest, AUidHeldByAnotherGroupFailsAndLeavesItsRows) {
  const std::string content = "shared";
  const std::string path = writeLocal("shared.bin", content);
  CUploadManager::FileDesc desc = singleDesc(path, content.size());
  makeGroup();
  // The next makeGroup overwrites groupId, and the first id is needed to check who owns the row.
  const int first = groupId;
  std::vector<CUploadManager::FileDesc> files = {desc};
  // The engine is not started in this test, so the file stays queued in the first group and its
  // row stays in place for the second group to run into.
  group->queueFiles(files);
  makeGroup();  // A second group of the same bucket.
  recorder.clear();
  group->queueFiles(files);
  ASSERT_TRUE(fileEnded(desc.uid, TMB::FILE_STATUS_ERRORED));
  // The failure is told under the second group's id, the one that asked, and not under that of the
  // group holding the file.
  EXPECT_EQ(groupId, recorder.files().back().groupId);
  EXPECT_EQ(transfer_defs::FILE_ERROR_PREPARATION, recorder.files().back().errorType)
      << "a clear reason, not an unknown one";
  CFilesDbInfo::FileInfo row;
  std::vector<CFilesDbInfo::FileInfo> rows;
  CDatabase::getInstance()->getFilesInfo()->extractAll(rows);
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ(first, rows[0].parentGroupId) << "the first group keeps the file";
  group->cancelGroup();
  rows.clear();
  CDatabase::getInstance()->getFilesInfo()->extractAll(rows);
  EXPECT_EQ(1u, rows.size()) << "cancelling the second group leaves the first one's rows";
}

TEST_F(UploadGroupTest, RestoredGroupsContinueIdsAndAMarkedRowIsMarkedOnce) {
  // Stored out of order, with only 7 marked, so the next id has to come from the highest one and
  // not from the last row read or the number of rows.
  for (int id : {7, 3, 9}) {
    CGroupsDbInfo::GroupInfo row;
    row.bucketUid = bucketId;
    row.bucketToken = token;
    row.groupId = id;
    row.marked = id == 7;
    ASSERT_EQ(DbInsertResult::kInserted, CDatabase::getInstance()->getGroupsInfo()->insert(row));
  }
  // Row 9 cannot be rebuilt.
  class Broken : public Registry {
   protected:
    // Only passes the call on. In C++ an override of one onGroupCreate alone would hide the other
    // overload by name in this class.
    ITransferGroup* onGroupCreate(GroupInitParams& p) override {
      return Registry::onGroupCreate(p);
    }
    ITransferGroup* onGroupCreate(CGroupsDbInfoBase::GroupInfo& row, void* cb,
                                  unsigned long long size, bool verify) override {
      if (row.groupId == 9) return nullptr;
      return Registry::onGroupCreate(row, cb, size, verify);
    }
  } restored;
  CUploadEngine restoredEngine(restored, 2, 3, 0);
  restored.setTransferEngineCallback(static_cast<IUploadEngineCallback*>(&restoredEngine));
  CDatabaseDumpAnalyzer* analyzer = CSingleton<CDatabaseDumpAnalyzer>::getInstance();
  analyzer->loadUploadData();
  restored.createGroupsFromDbInfo(nullptr, kPartSize, false);
  analyzer->unloadUploadData();
  // Three rows were stored and the one that could not be built is left out, without stopping the
  // other two.
  ASSERT_EQ(2, restored.size());
  // The groups were built with a null callback. They get the recorder before the engine starts, so
  // the completion of group 7 cannot go by unrecorded.
  restored.passCallbackToGroups(static_cast<CUploadManager::ICallback*>(&recorder));
  restoredEngine.init();
  // The marked row's group, empty, completes when the engine marks it.
  ASSERT_TRUE(recorder.waitForGroup([](const CUploadManager::GroupState& s) {
    return s.groupId == 7 && s.status == TMB::GROUP_STATUS_COMPLETED;
  }));
  auto p = params();
  // The highest stored id is 9, so the next is 9 + 1 = 10 although group 9 does not exist. An id
  // taken from the live groups alone would be 8.
  EXPECT_EQ(10, restored.createGroup(p)) << "above the broken row's id";
  // Stops the engine before the completions are counted, so it cannot add another one afterwards.
  restoredEngine.uninit();
  int completions = 0;
  for (const auto& t : recorder.groups())
    if (t.state.groupId == 7 && t.state.status == TMB::GROUP_STATUS_COMPLETED) ++completions;
  EXPECT_EQ(1, completions) << "marked once";
  EXPECT_FALSE(Poco::SharedPtr<CUploadGroup>(restored.getGroupById(3).cast<CUploadGroup>())
                   ->isQueueMarked());
}

TEST_F(UploadGroupTest, AStoredMarkIsAppliedOnlyOnceTheGroupHoldsItsFiles) {
  const std::string content = channel_test::patternBytes(1500, 9);
  CUploadManager::FileDesc desc = singleDesc(writeLocal("stored.bin", content), content.size());
  CGroupsDbInfo::GroupInfo row;
  row.bucketUid = bucketId;
  row.bucketToken = token;
  row.groupId = 5;
  row.marked = true;
  ASSERT_EQ(DbInsertResult::kInserted, CDatabase::getInstance()->getGroupsInfo()->insert(row));
  // Ties the file's row to group 5, so the rebuilt group has one file still to send when its
  // stored mark is applied.
  ASSERT_EQ(DbInsertResult::kInserted, CDatabase::getInstance()->getFilesInfo()->insert(desc, 5));
  // With the engine already running, each rebuilt group waits until the
  // engine took every request queued so far.
  class Restoring : public Registry {
   public:
    Poco::SharedPtr<CUploadGroup> probe;
    UploadRecorder* recorder = nullptr;

   protected:
    ITransferGroup* onGroupCreate(GroupInitParams& p) override {
      return Registry::onGroupCreate(p);
    }
    ITransferGroup* onGroupCreate(CGroupsDbInfoBase::GroupInfo& stored, void* cb,
                                  unsigned long long size, bool verify) override {
      // The base call may already have queued a mark for the group just built. The probe's resume
      // is queued behind it, and the wait ends when the probe tells its state, so an early mark
      // would have been carried out before this returns, on a group that does not hold its file
      // yet.
      ITransferGroup* made = Registry::onGroupCreate(stored, cb, size, verify);
      // Counted after the group was built and before the resume, so the one further event waited
      // for is told by the probe; the rebuilt group has no callback at this point.
      const size_t told = recorder->groups().size();
      probe->resumeGroup(true);
      EXPECT_TRUE(recorder->waitForGroupCount(told + 1));
      return made;
    }
  } restored;
  CUploadEngine restoredEngine(restored, 2, 3, 0);
  restored.setTransferEngineCallback(static_cast<IUploadEngineCallback*>(&restoredEngine));
  auto p = params();
  p.groupId = 99;
  p.engineCallback = &restoredEngine;
  // The probe and the recorder have to be in place before createGroupsFromDbInfo, because
  // onGroupCreate above uses both for every row it builds.
  restored.probe = new CUploadGroup(p);
  restored.add(restored.probe);
  restored.recorder = &recorder;
  // Started before the groups are restored, unlike in the test above, so requests queued during
  // the restore are taken while it is still going on.
  restoredEngine.init();
  CDatabaseDumpAnalyzer* analyzer = CSingleton<CDatabaseDumpAnalyzer>::getInstance();
  analyzer->loadUploadData();
  restored.createGroupsFromDbInfo(nullptr, kPartSize, false);
  analyzer->unloadUploadData();
  restored.passCallbackToGroups(static_cast<CUploadManager::ICallback*>(&recorder));
  // Wakes the engine only after the recorder is attached, so the file's events are seen.
  restoredEngine.filesAdded();
  ASSERT_TRUE(fileEnded(desc.uid, TMB::FILE_STATUS_COMPLETED));
  EXPECT_TRUE(recorder.waitForGroup(
      [](const CUploadManager::GroupState& s) {
        return s.groupId == 5 && s.status == TMB::GROUP_STATUS_COMPLETED;
      },
      std::chrono::seconds(10)))
      << "the mark survives and completes the group once its file is sent";
  for (const auto& t : recorder.groups()) {
    if (t.state.groupId == 5 && t.state.status == TMB::GROUP_STATUS_COMPLETED) {
      // A group completed before it held its file would show 0 here instead of 1500.
      EXPECT_EQ(content.size(), t.state.bytesTotal) << "not completed empty";
    }
  }
  restoredEngine.uninit();
}

}  // namespace
}  // namespace bv_transfers
