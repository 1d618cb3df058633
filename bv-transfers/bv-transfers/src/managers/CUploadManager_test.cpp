// The upload manager end to end in one process: real groups, engine,
// channels and database against the service emulator.

#include "bv-transfers/CUploadManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "bv-emulator/ServiceEmulator.h"
#include "bv-test-support/LibraryTestEnvironment.h"
#include "bv-test-support/TempDir.h"
#include "bv-transfers/CBvTransfersGlobalConfig.h"
#include "channels/ChannelTestSupport.h"
#include "db/CDatabase.h"
#include "db/CFilesDbInfo.h"
#include "groups/GroupTestSupport.h"
#include "managers/ManagerTestSupport.h"
#include "porting/PowerDriver.h"

BV_LIBRARY_TEST_ENVIRONMENT(bv_test_support::kTestInactivityMs);

namespace bv_transfers {
namespace {

using bv_test_support::LibraryTestEnvironment;
using group_test::TMB;
using group_test::UploadRecorder;
using manager_test::fileUrlOf;

const uint64_t kPartSize = 256 * 1024;

class UploadManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    group_test::clearTables();
    emu.start();
    CBvTransfersGlobalConfig::getInstance()->setRestEndPointUrl(emu.baseUrl());
    token = "tok" + std::to_string(++s_counter);
    bucketId = emu.addBucket({"um" + std::to_string(s_counter), token, "INITIALIZED", 0, {}});
    authToken = emu.model().issueAuthToken(3600 * 1000);
    manager.reset(new CUploadManager());
    CUploadManager::Configuration c = manager->getConfiguration();
    c.minMultipartSize = kPartSize;
    ASSERT_EQ(0, manager->setConfiguration(c));
  }
  void TearDown() override { manager.reset(); }

  std::string writeLocal(const std::string& name, const std::string& bytes) {
    const std::string path = dir.file(name);
    bv_test_support::writeFile(path, bytes);
    return path;
  }
  CUploadManager::FileDesc multiDesc(const std::string& path) {
    CUploadManager::FileDesc d;
    d.uid = emu.addFile(bucketId, {"", "m" + std::to_string(++s_counter), "", "", 0});
    d.fileUrl = fileUrlOf(path);
    return d;
  }
  CUploadManager::FileDesc singleDesc(const std::string& path, uint64_t size) {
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
  int makeGroup() { return manager->createGroup(bucketId, "UPLOAD", token, 0); }

  bv_test_support::TempDir dir{"bv-upmgr"};
  bv_emulator::ServiceEmulator emu;
  std::unique_ptr<CUploadManager> manager;
  UploadRecorder recorder;
  std::string bucketId, token, authToken;
  static int s_counter;
};
int UploadManagerTest::s_counter = 0;

TEST_F(UploadManagerTest, ConfigurationIsStoredWithTheDefaultMultipartSizeForZero) {
  bv_test_support::LogSince since;
  CUploadManager::Configuration c = manager->getConfiguration();
  c.minMultipartSize = 0;
  c.maxConcurrentTransfers = 5;
  c.serverTransferProgressInterval = 1500;
  c.restEndPoint = "https://user:secret@example.test/api?token=abc";
  EXPECT_EQ(0, manager->setConfiguration(c));
  const CUploadManager::Configuration now = manager->getConfiguration();
  EXPECT_EQ(52428800u, now.minMultipartSize);
  EXPECT_EQ(5u, now.maxConcurrentTransfers);
  EXPECT_EQ(1500u, now.serverTransferProgressInterval);
  EXPECT_EQ(1, since.count("Upload manager configuration changed. New configuration:"));
  EXPECT_EQ(1, since.count("\\tServer transfer progress interval: 1500"));
  EXPECT_EQ(1, since.count("\\tMin multipart size: 52428800"));
  EXPECT_EQ(0, since.count("secret"));
  EXPECT_EQ(0, since.count("abc"));
}

TEST_F(UploadManagerTest, AGroupMadeBeforeStartupIsPublishedAtStartupWithoutItsToken) {
  const int id = makeGroup();
  ASSERT_GE(id, 0);
  EXPECT_EQ(1, LibraryTestEnvironment::countLogLines(
                   "Unable to create group, since upload manager is not yet started!"));
  EXPECT_EQ(1, LibraryTestEnvironment::countLogLines("Created group with id: " + std::to_string(id) +
                                                     ". Bucket id: " + bucketId));
  EXPECT_EQ(0, LibraryTestEnvironment::countLogLines(token));
  manager->startup();  // No callback yet: nothing published.
  manager->shutdown();
  manager->subscribeToEvents(&recorder);
  ASSERT_TRUE(recorder.waitForGroupCount(1)) << "a late subscriber gets the published states";
  recorder.clear();
  manager->startup();
  ASSERT_EQ(1u, recorder.groups().size());
  EXPECT_EQ(id, recorder.groups()[0].state.groupId);
  EXPECT_EQ(bucketId, recorder.groups()[0].state.bucketId);
  EXPECT_EQ(manager->findGroupByBucketId(bucketId), id);
  EXPECT_EQ(-1, manager->findGroupByBucketId("nope"));
  EXPECT_EQ(1, LibraryTestEnvironment::countLogLines(
                   "findGroupByBucketId: Unable to find group associated with bucked id nope"));
}

// startup publishes on whatever thread wakes the manager; an application
// that unsubscribes (and then frees its callback) must find the
// publication over when subscribeToEvents(nullptr) returns.
TEST_F(UploadManagerTest, UnsubscribingWaitsForAPublicationInProgress) {
  ASSERT_GE(makeGroup(), 0);
  manager_test::GatedCallback<CUploadManager> gated;
  manager->subscribeToEvents(&gated);
  std::thread starter([this] { manager->startup(); });
  ASSERT_TRUE(gated.waitEntered());
  std::atomic<bool> unsubscribed{false};
  std::thread leaver([&] {
    manager->subscribeToEvents(nullptr);
    unsubscribed = true;
  });
  EXPECT_FALSE(manager_test::eventually([&] { return unsubscribed.load(); }, std::chrono::milliseconds(300)))
      << "unsubscribed while the callback was still in use";
  gated.release();
  starter.join();
  leaver.join();
  EXPECT_TRUE(unsubscribed);
}

TEST_F(UploadManagerTest, UnknownGroupIdsWarnAndChangeNothing) {
  manager->startup();
  std::vector<CUploadManager::FileDesc> files = {singleDesc(writeLocal("a.bin", "abc"), 3)};
  manager->queueFiles(99, files);
  manager->dequeueFile(99, files);
  manager->markQueue(99);
  manager->pauseGroup(99);
  EXPECT_FALSE(manager->isQueueMarked(99));
  EXPECT_EQ(1, LibraryTestEnvironment::countLogLines("queueFiles: Unable to find group with id 99"));
  EXPECT_EQ(1, LibraryTestEnvironment::countLogLines("markQueue: Unable to find group with id 99"));
  EXPECT_EQ(1, LibraryTestEnvironment::countLogLines("isQueueMarked: Unable to find group with id 99"));
  CUploadManager::GroupState state;
  state.bucketId = "untouched";
  EXPECT_EQ(1, manager->getGroupState(99, state));
  EXPECT_EQ("untouched", state.bucketId);
  EXPECT_EQ(0, manager->getGroupsCount());
}

TEST_F(UploadManagerTest, FetchGroupsInfoAppendsToWhatTheVectorHolds) {
  const int a = makeGroup();
  const int b = makeGroup();
  std::vector<CUploadManager::GroupState> states(2);
  states[0].bucketId = states[1].bucketId = "kept";
  manager->fetchGroupsInfo(states);
  ASSERT_EQ(4u, states.size());
  EXPECT_EQ("kept", states[1].bucketId);
  EXPECT_EQ(a, states[2].groupId);
  EXPECT_EQ(b, states[3].groupId);
  EXPECT_EQ(2, manager->getGroupsCount());
}

TEST_F(UploadManagerTest, FilesAreSentAndTheMarkedGroupCompletesAndLeaves) {
  const std::string small = channel_test::patternBytes(1000, 1);
  const std::string large = channel_test::patternBytes(3 * kPartSize + 11, 2);
  std::vector<CUploadManager::FileDesc> files = {singleDesc(writeLocal("small.bin", small), small.size()),
                                                 multiDesc(writeLocal("large.bin", large))};
  files[0].headers.emplace_back("x-bv-auth-token", "headersecret");
  manager->subscribeToEvents(&recorder);
  const int id = makeGroup();
  manager->startup();
  manager->queueFiles(id, files);
  EXPECT_EQ(0, LibraryTestEnvironment::countLogLines("headersecret"));
  EXPECT_EQ(1, LibraryTestEnvironment::countLogLines("Adding the following files to group with id " +
                                                     std::to_string(id)));
  ASSERT_TRUE(recorder.waitForGroup([&](const CUploadManager::GroupState& s) {
    return s.percentTransferred == 100.0f && s.bytesTransferred == small.size() + large.size();
  }));
  EXPECT_FALSE(manager->isQueueMarked(id));
  manager->markQueue(id);
  ASSERT_TRUE(recorder.waitForStatus(TMB::GROUP_STATUS_COMPLETED));
  CGroupsDbInfo::GroupInfo row;
  EXPECT_FALSE(group_test::uploadGroupRow(id, row));
  const auto stored = emu.file(bucketId, files[1].uid);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ("COMPLETED", stored->uploadState);
  EXPECT_EQ(4u, stored->parts.size());
  ASSERT_TRUE(manager_test::eventually([] { return power_driver::heldAssertionCount() == 0; }))
      << "the sleep prevention goes with the last transfer";
  EXPECT_EQ(LibraryTestEnvironment::countLogLines("Start preventing sleep!"),
            LibraryTestEnvironment::countLogLines("Stop preventing sleep!"));
}

TEST_F(UploadManagerTest, StoredGroupsAreRestoredByANewManagerAndFinish) {
  // Restored groups take the multi-part size of the new manager's defaults.
  const std::string content = channel_test::patternBytes(4 * kPartSize, 7);
  std::vector<CUploadManager::FileDesc> files = {
      singleDesc(writeLocal("restored.bin", content), content.size())};
  const int id = makeGroup();
  manager->queueFiles(id, files);  // Not started: stored, not sent.
  manager->markQueue(id);
  EXPECT_EQ(1, LibraryTestEnvironment::countLogLines(
                   "Unable to queue files, since upload manager is not yet started!"));
  manager.reset();
  manager.reset(new CUploadManager());
  ASSERT_EQ(1, manager->getGroupsCount());
  manager->subscribeToEvents(&recorder);
  manager->startup();
  ASSERT_TRUE(recorder.waitForStatus(TMB::GROUP_STATUS_COMPLETED));
  const auto stored = emu.file(bucketId, files[0].uid);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(content.size(), stored->size);
}

TEST_F(UploadManagerTest, AGroupStoredBeforeItsMarkIsRestoredUnmarkedAndWaitsForIt) {
  // The application went between queueFiles and markQueue: the restored
  // group sends its file but may still get more, so only the mark
  // completes it.
  const std::string content = channel_test::patternBytes(2000, 8);
  std::vector<CUploadManager::FileDesc> files = {singleDesc(writeLocal("unmarked.bin", content), content.size())};
  const int id = makeGroup();
  manager->queueFiles(id, files);
  manager.reset();
  manager.reset(new CUploadManager());
  manager->subscribeToEvents(&recorder);
  manager->startup();
  ASSERT_TRUE(recorder.waitForFile([&](const TMB::FileState& f) {
    return f.fileId == files[0].uid && f.status == TMB::FILE_STATUS_COMPLETED;
  }));
  ASSERT_TRUE(recorder.waitForGroup([](const CUploadManager::GroupState& s) { return s.percentTransferred == 100.0f; }));
  CUploadManager::GroupState state;
  ASSERT_EQ(0, manager->getGroupState(id, state));
  EXPECT_EQ(TMB::GROUP_STATUS_TRANSFERRING, state.status);
  EXPECT_FALSE(state.marked);
  CGroupsDbInfo::GroupInfo row;
  EXPECT_TRUE(group_test::uploadGroupRow(id, row));
  manager->markQueue(id);
  ASSERT_TRUE(recorder.waitForStatus(TMB::GROUP_STATUS_COMPLETED));
  EXPECT_FALSE(group_test::uploadGroupRow(id, row));
}

TEST_F(UploadManagerTest, SwitchingSleepPreventionOffWhileSendingGivesTheStepBack) {
  // Slow parts keep the transfer running while the configuration changes.
  CUploadManager::Configuration c = manager->getConfiguration();
  c.throttleBytesPerSecond = 256 * 1024;
  ASSERT_EQ(0, manager->setConfiguration(c));
  const std::string large = channel_test::patternBytes(8 * kPartSize, 9);
  std::vector<CUploadManager::FileDesc> files = {multiDesc(writeLocal("slow.bin", large))};
  manager->subscribeToEvents(&recorder);
  const int id = makeGroup();
  manager->startup();
  manager->queueFiles(id, files);
  ASSERT_TRUE(manager_test::eventually([] { return power_driver::heldAssertionCount() == 1; }));
  c.preventSleep = false;
  ASSERT_EQ(0, manager->setConfiguration(c));
  EXPECT_EQ(0u, power_driver::heldAssertionCount());
  c.preventSleep = true;
  ASSERT_EQ(0, manager->setConfiguration(c));
  EXPECT_EQ(1u, power_driver::heldAssertionCount()) << "running transfers hold it again";
  manager->shutdown();
  EXPECT_EQ(0u, power_driver::heldAssertionCount()) << "shut-down gives it back";
  manager->startup();
  manager->pauseGroup(id);
  EXPECT_EQ(1, LibraryTestEnvironment::countLogLines("Pausing group with id " + std::to_string(id)));
  ASSERT_TRUE(recorder.waitForStatus(TMB::GROUP_STATUS_PAUSED));
  ASSERT_TRUE(manager_test::eventually([] { return power_driver::heldAssertionCount() == 0; }));
}

}  // namespace
}  // namespace bv_transfers
