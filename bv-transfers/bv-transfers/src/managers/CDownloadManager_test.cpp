// The download manager end to end in one process: real groups, engine,
// channels and database against the service emulator.

#include "bv-transfers/CDownloadManager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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
#include "groups/GroupTestSupport.h"
#include "managers/ManagerTestSupport.h"

// The program's library environment is set up in CUploadManager_test.cpp.

namespace bv_transfers {
namespace {

using bv_test_support::LibraryTestEnvironment;
using group_test::DownloadRecorder;
using group_test::TMB;
using manager_test::fileUrlOf;
using manager_test::wide;

// In milliseconds: divided by 1000 it gives 1500000000, the file time in seconds that the first
// test expects.
const int64_t kModified = 1500000000000;

// Gives each test its own emulator, folder and manager with empty tables, and sends the manager's
// events to one recorder.
class DownloadManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The manager's constructor restores stored groups, so the tables are emptied before it is
    // made; otherwise groups of an earlier test would come back.
    group_test::clearTables();
    emu.start();
    CBvTransfersGlobalConfig::getInstance()->setRestEndPointUrl(emu.baseUrl());
    manager.reset(new CDownloadManager());
    CTransferManagerBase::Configuration c = manager->getConfiguration();
    c.minMultipartSize = 1u << 20;  // Ranges of 1 MiB.
    ASSERT_EQ(0, manager->setConfiguration(c));
    manager->subscribeToEvents(&recorder);
  }
  // Members are destroyed in reverse order, the recorder before the manager. Resetting the manager
  // here ends it while its callback still exists.
  void TearDown() override { manager.reset(); }

  // A bucket with these files (id -> content); returns its id.
  std::string addBucket(const std::vector<std::pair<std::string, std::string>>& files, std::string& token) {
    bv_emulator::SeedBucket seed;
    // The counter gives each bucket its own id and token, such as "dm1" with "tok1", then "dm2"
    // with "tok2".
    seed.id = "dm" + std::to_string(++s_counter);
    seed.token = "tok" + std::to_string(s_counter);
    for (const auto& f : files) seed.files.push_back({f.first, f.first + ".bin", f.second, "", kModified});
    token = seed.token;
    return emu.addBucket(seed);
  }
  CDownloadManager::FileDownloadDetails details(const std::string& bucketId, const std::string& id,
                                                const std::string& content) {
    CDownloadManager::FileDownloadDetails d;
    d.fileId = id;
    d.path = wide(id + ".bin");
    d.size = content.size();
    d.modified = kModified;
    // The first test finds this text again in the log, as "Md5: digest-fa".
    d.md5Digest = "digest-" + id;
    d.url = emu.signedDownloadUrl(bucketId, id, 3600 * 1000);
    // 3600 * 1000 ms, one hour after the emulator's present time, so it does not run out during a
    // test.
    d.expires = static_cast<uint64_t>(bv_emulator::ServiceModel::nowMs() + 3600 * 1000);
    return d;
  }
  std::string folderOf(const std::string& name) {
    const std::string path = dir.file(name);
    ::mkdir(path.c_str(), 0700);
    return path;
  }

  bv_test_support::TempDir dir{"bv-dlmgr"};
  bv_emulator::ServiceEmulator emu;
  std::unique_ptr<CDownloadManager> manager;
  DownloadRecorder recorder;
  static int s_counter;
};
// Static, because the test framework builds a new fixture object for each test and a plain member
// would start again at 0.
int DownloadManagerTest::s_counter = 0;

TEST_F(DownloadManagerTest, GroupsShareTheLimitAndEveryFileArrivesWithItsTime) {
  // With ranges of 1 MiB, 3 MiB + 5 bytes make three full ranges and one of 5 bytes; 2 MiB + 7
  // bytes below make two and one of 7. Together that is the seven requests counted at the end.
  const std::string a = channel_test::patternBytes((3u << 20) + 5, 1);
  const std::string b = channel_test::patternBytes((2u << 20) + 7, 2);
  std::string tokenA, tokenB;
  const std::string bucketA = addBucket({{"fa", a}}, tokenA);
  const std::string bucketB = addBucket({{"fb", b}}, tokenB);
  const std::string folderA = folderOf("a"), folderB = folderOf("b");
  const int ga = manager->createGroup(bucketA, "DOWNLOAD", tokenA, 0, fileUrlOf(folderA));
  const int gb = manager->createGroup(bucketB, "DOWNLOAD", tokenB, 0, fileUrlOf(folderB));
  ASSERT_GE(ga, 0);
  ASSERT_GE(gb, 0);
  EXPECT_EQ(0, LibraryTestEnvironment::countLogLines("not yet started"));
  // Matches the manager's text as it is written, without a space between bucket id and
  // "DownloadPath".
  EXPECT_EQ(1, LibraryTestEnvironment::countLogLines("Created group with id: " + std::to_string(ga) +
                                                     ". Bucket id: " + bucketA + "DownloadPath: "));
  EXPECT_EQ(0, LibraryTestEnvironment::countLogLines(tokenA));
  manager->queueFiles(ga, {details(bucketA, "fa", a)});
  EXPECT_EQ(1, LibraryTestEnvironment::countLogLines("\\tMd5: digest-fa"));
  manager->queueFiles(gb, {details(bucketB, "fb", b)});
  // Both groups have their files before the engine starts, so this also covers the scheduling
  // request that startup makes.
  manager->startup();
  // Both groups report to the same recorder, so each is waited for by its id.
  for (int id : {ga, gb}) {
    ASSERT_TRUE(recorder.waitForGroup([&](const CDownloadManager::GroupState& s) {
      return s.groupId == id && s.status == TMB::GROUP_STATUS_COMPLETED;
    })) << id;
  }
  EXPECT_TRUE(bv_test_support::readFile(folderA + "/fa.bin") == a);
  EXPECT_TRUE(bv_test_support::readFile(folderB + "/fb.bin") == b);
  struct stat st;
  ASSERT_EQ(0, ::stat((folderA + "/fa.bin").c_str(), &st));
  EXPECT_EQ(kModified / 1000, static_cast<int64_t>(st.st_mtime));
  // Four ranges and three ranges of 1 MiB, never more than two at once.
  EXPECT_EQ(7u, emu.requests("storage.get").size());
  // Counted over both groups together. The test does not set the number of concurrent transfers,
  // so the default configuration has to keep this bound.
  EXPECT_LE(emu.peakInFlight("storage.get"), 2);
  std::vector<CDownloadManager::GroupState> states;
  manager->fetchGroupsInfo(states);
  for (const auto& s : states) EXPECT_FALSE(s.downloadFolder.empty());
}

// No group is created here and the tables are empty, so 99 is unknown to the manager.
TEST_F(DownloadManagerTest, UnknownGroupsWarnAndAZeroMultipartSizeMeansTheDefault) {
  bv_test_support::LogSince since;
  manager->queueFiles(99, {});
  manager->dequeueFiles(99, {});
  manager->cancelGroup(99);
  // The leading space matters: "queueFiles" is also the end of "dequeueFiles", and without it both
  // warnings would be counted.
  EXPECT_EQ(1, LibraryTestEnvironment::countLogLines(" queueFiles: Unable to find group with id 99"));
  EXPECT_EQ(1, LibraryTestEnvironment::countLogLines("dequeueFiles: Unable to find group with id 99"));
  EXPECT_EQ(1, LibraryTestEnvironment::countLogLines("cancelGroup: Unable to find group with id 99"));
  CDownloadManager::GroupState state;
  // Unlike the calls above, this one reports the unknown group by its result and logs no warning.
  EXPECT_EQ(1, manager->getGroupState(99, state));
  CTransferManagerBase::Configuration c = manager->getConfiguration();
  c.minMultipartSize = 0;
  EXPECT_EQ(0, manager->setConfiguration(c));
  EXPECT_EQ(52428800u, manager->getConfiguration().minMultipartSize);
  // SetUp has already logged the configuration, so only lines since the start of this test count:
  // one, from the setConfiguration call above. The doubled backslash looks for a written-out \\t,
  // not a tab character.
  EXPECT_EQ(1, since.count("\\tVerify Downloads: 0"));
}

TEST_F(DownloadManagerTest, PauseResumeAndCancelThroughTheManager) {
  // 6 MiB at the 1 MiB per second set below take about six seconds, long enough to pause in the
  // middle.
  const std::string a = channel_test::patternBytes(6u << 20, 3);
  std::string token;
  const std::string bucket = addBucket({{"fp", a}}, token);
  const std::string folder = folderOf("p");
  CTransferManagerBase::Configuration c = manager->getConfiguration();
  c.throttleBytesPerSecond = 1u << 20;  // Seconds: time to pause.
  ASSERT_EQ(0, manager->setConfiguration(c));
  const int id = manager->createGroup(bucket, "DOWNLOAD", token, 0, fileUrlOf(folder));
  // Here the engine runs before the files are queued, the reverse of the first test.
  manager->startup();
  manager->queueFiles(id, {details(bucket, "fp", a)});
  // Waits for the first bytes, so that the pause meets a transfer in progress and not a group
  // still waiting.
  ASSERT_TRUE(recorder.waitForGroup([&](const CDownloadManager::GroupState& s) {
    return s.status == TMB::GROUP_STATUS_TRANSFERRING && s.bytesTransferred > 0;
  }));
  manager->pauseGroup(id);
  ASSERT_TRUE(recorder.waitForStatus(TMB::GROUP_STATUS_PAUSED));
  CDownloadManager::GroupState state;
  ASSERT_EQ(0, manager->getGroupState(id, state));
  EXPECT_TRUE(state.paused);
  // Takes the throttle away, so the rest need not last seconds.
  c.throttleBytesPerSecond = 0;
  ASSERT_EQ(0, manager->setConfiguration(c));
  // Drops the states recorded so far, so that the wait below is met only by states after this
  // point.
  recorder.clear();
  manager->resumeGroup(id);
  ASSERT_TRUE(recorder.waitForStatus(TMB::GROUP_STATUS_COMPLETED));
  // Compares the whole content, so a range lost or written twice in the wrong place around the
  // pause would show.
  EXPECT_TRUE(bv_test_support::readFile(folder + "/fp.bin") == a);

  // A second group cancelled while it transfers.
  c.throttleBytesPerSecond = 1u << 20;
  // Throttled again, so that the second group is still transferring when it is cancelled.
  ASSERT_EQ(0, manager->setConfiguration(c));
  std::string token2;
  const std::string bucket2 = addBucket({{"fc", a}}, token2);
  const std::string folder2 = folderOf("c");
  const int id2 = manager->createGroup(bucket2, "DOWNLOAD", token2, 0, fileUrlOf(folder2));
  manager->queueFiles(id2, {details(bucket2, "fc", a)});
  // The first group's states are in the recorder too, hence the check of the id.
  ASSERT_TRUE(recorder.waitForGroup([&](const CDownloadManager::GroupState& s) {
    return s.groupId == id2 && s.bytesTransferred > 0;
  }));
  manager->cancelGroup(id2);
  EXPECT_EQ(1, LibraryTestEnvironment::countLogLines("Canceling group with id " + std::to_string(id2)));
  // cancelGroup may return before the group has reported, so the cancelled state is waited for.
  ASSERT_TRUE(recorder.waitForGroup(
      [&](const CDownloadManager::GroupState& s) { return s.groupId == id2 && s.cancelled; }));
}

// As for uploads: the publication on a waking thread is over when
// subscribeToEvents(nullptr) returns.
TEST_F(DownloadManagerTest, UnsubscribingWaitsForAPublicationInProgress) {
  std::string token;
  const std::string bucket = addBucket({{"fu", "x"}}, token);
  ASSERT_GE(manager->createGroup(bucket, "DOWNLOAD", token, 0, fileUrlOf(folderOf("u"))), 0);
  manager_test::GatedCallback<CDownloadManager> gated;
  // Nothing is published yet, so this gives no call; the first one comes from startup on the
  // starter thread.
  manager->subscribeToEvents(&gated);
  std::thread starter([this] { manager->startup(); });
  // From here on the starter thread is held inside the callback and keeps m_callbackMutex.
  ASSERT_TRUE(gated.waitEntered());
  std::atomic<bool> unsubscribed{false};
  std::thread leaver([&] {
    manager->subscribeToEvents(nullptr);
    unsubscribed = true;
  });
  // That something does not happen can be watched only for a while: 300 ms in which the
  // unsubscribing must still be waiting.
  EXPECT_FALSE(manager_test::eventually([&] { return unsubscribed.load(); }, std::chrono::milliseconds(300)))
      << "unsubscribed while the callback was still in use";
  // Must come before the joins: starter waits in the gate and leaver waits for starter, so neither
  // would end.
  gated.release();
  starter.join();
  leaver.join();
  EXPECT_TRUE(unsubscribed);
}

}  // namespace
}  // namespace bv_transfers
