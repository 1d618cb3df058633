// The registry of download groups: ids, lookups and the start-up rebuild
// from stored rows, with the real database, groups and the emulator.

#include "groups/CDownloadGroupManager.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "bv-emulator/ServiceEmulator.h"
#include "bv-test-support/LibraryTestEnvironment.h"
#include "bv-test-support/TempDir.h"
#include "bv-transfers/CBvTransfersGlobalConfig.h"
#include "bv-transfers/CSingleton.h"
#include "db/CDatabaseDumpAnalyzer.h"
#include "groups/CDownloadGroup.h"
#include "groups/GroupTestSupport.h"

namespace bv_transfers {
namespace {

// Rows whose id is in broken cannot be rebuilt, as a row the factory
// refuses.
class Registry : public CDownloadGroupManager {
 public:
  std::set<int> broken;
  // Ids in the order the factory was asked for them; refused ids are not recorded.
  std::vector<int> built;
  // Runs inside the rebuild, right after a row's group was made.
  std::function<void()> whileRebuilding;

 protected:
  // Overriding one overload hides the other from name lookup in this class, so both are declared.
  ITransferGroup* onGroupCreate(GroupInitParams& params) override {
    return CDownloadGroupManager::onGroupCreate(params);
  }
  ITransferGroup* onGroupCreate(CGroupsDbInfoBase::GroupInfo& row, void* callback,
                                unsigned long long minMultipartSize, bool verify) override {
    if (broken.count(row.groupId)) return nullptr;
    built.push_back(row.groupId);
    ITransferGroup* made =
        CDownloadGroupManager::onGroupCreate(row, callback, minMultipartSize, verify);
    // The new group has not been returned yet, so the hook runs while the registry is still
    // waiting for it.
    if (whileRebuilding) whileRebuilding();
    return made;
  }
};

// Each test starts with cleared tables and its own emulator and folder; the bucket counter alone
// carries over between tests.
class DownloadGroupManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    group_test::clearTables();
    emu.start();
    CBvTransfersGlobalConfig::getInstance()->setRestEndPointUrl(emu.baseUrl());
  }

  // A stored group row of a bucket that the service knows.
  void storeRow(int id, bool paused = false, const std::string& status = "INITIALIZED",
                unsigned retries = 0) {
    // The counter keeps bucket names distinct even when tests reuse a group id: if the first row
    // stored in the process has id 7, its bucket is "bucket-7-1".
    const std::string bucket = "bucket-" + std::to_string(id) + "-" + std::to_string(++s_n);
    // The status goes to the emulated service only. The row stored below does not carry it, so a
    // test that passes "EXPIRED" relies on the group learning it from the service.
    emu.addBucket({bucket, "tok", status, 0, {}});
    CDownloadGroupsDbInfo::GroupInfo row;
    row.bucketUid = bucket;
    row.bucketToken = "tok";
    row.bucketType = "DOWNLOAD";
    row.groupId = id;
    row.paused = paused;
    row.retryCount = retries;
    row.downloadPath = L"file://" + std::wstring(dir.path().begin(), dir.path().end()) + L"/";
    ASSERT_EQ(DbInsertResult::kInserted, CDatabase::getInstance()->getDownloadGroupsInfo()->insert(row));
    // Kept because the generated name cannot be worked out from the id alone.
    buckets[id] = bucket;
  }

  // Replays the start-up order: the analyzer must hold the rows before the registry asks for them,
  // and they are unloaded only once the groups exist. The groups get no callback and a minimum
  // multipart size of 1048576 bytes.
  void restore(Registry& registry) {
    CDatabaseDumpAnalyzer* analyzer = CSingleton<CDatabaseDumpAnalyzer>::getInstance();
    analyzer->loadDownloadData();
    registry.createGroupsFromDbInfo(nullptr, 1u << 20, false);
    analyzer->unloadDownloadData();
  }

  // Returns the new group's id, or -1 when no group was made. Goes through the parameter overload,
  // so it neither touches the built list nor runs the rebuild hook.
  int create(Registry& registry, const std::string& bucket) {
    CDownloadGroup::TransferGroupInitParams params;
    params.bucketId = bucket;
    params.bucketToken = "tok";
    return registry.createGroup(params);
  }

  bv_test_support::TempDir dir{"bv-dlreg"};
  bv_emulator::ServiceEmulator emu;
  std::map<int, std::string> buckets;
  static int s_n;
};
int DownloadGroupManagerTest::s_n = 0;

// Two groups may share a bucket: ids 0 and 1 both belong to "same", and the lookup by bucket
// answers 0.
TEST_F(DownloadGroupManagerTest, AFreshRegistryCountsFromZero) {
  Registry registry;
  EXPECT_EQ(-1, registry.findGroupByBucketId("x"));
  EXPECT_TRUE(registry.getGroupById(0).isNull());
  EXPECT_EQ(0, create(registry, "same"));
  EXPECT_EQ(1, create(registry, "same"));
  EXPECT_EQ(2, create(registry, "other"));
  EXPECT_EQ(0, registry.findGroupByBucketId("same")) << "the older one";
  EXPECT_EQ(2, registry.findGroupByBucketId("other"));
  // With every group in the list there is nothing left to find; with only group 0 listed, the
  // answer is group 1.
  EXPECT_TRUE(registry.findGroupNotInList(registry.snapshot()).isNull());
  CDownloadGroupManager::GroupList some;
  some.push_back(registry.getGroupById(0));
  EXPECT_EQ(registry.getGroupById(1).get(), registry.findGroupNotInList(some).get());
  // Groups 0 and 2 remain, yet the next id is 3 rather than the freed 1, which brings the size
  // back to three.
  registry.removeGroup(1);
  EXPECT_EQ(3, create(registry, "after removal")) << "ids are not reused";
  EXPECT_EQ(3, registry.size());
  CDownloadGroupsDbInfo::GroupInfo row;
  EXPECT_TRUE(group_test::downloadGroupRow(3, row)) << "a new group stores its row";
}

// The factory's null becomes -1, and the id counter must not move: the next valid request still
// gets 0.
TEST_F(DownloadGroupManagerTest, ARecordOfTheWrongKindMakesNoGroupAndUsesNoId) {
  Registry registry;
  GroupInitParams plain;
  plain.bucketId = "b";
  EXPECT_EQ(-1, registry.createGroup(plain));
  EXPECT_NE(std::string::npos,
            bv_test_support::LibraryTestEnvironment::logText().find(
                "Error configuring group: Exception: "));
  EXPECT_EQ(0, registry.size());
  EXPECT_EQ(0, create(registry, "b"));
}

// The stored ids are 7, 3, 12 and 5. The highest, 12, decides the next id although its group is
// never built, so the new group gets 13 and cannot collide with the row that stays in the table.
TEST_F(DownloadGroupManagerTest, RestoredIdsContinueAboveTheHighestStoredOneBrokenIncluded) {
  storeRow(7);
  storeRow(3, true, "INITIALIZED", 4);
  storeRow(12);  // broken
  storeRow(5, false, "EXPIRED");
  Registry registry;
  registry.broken.insert(12);
  restore(registry);
  EXPECT_EQ((std::vector<int>{7, 3, 5}), registry.built) << "in the order of the rows";
  // Groups 7, 3 and 5 count. Group 5 is cancelled during the restore but stays registered; only
  // its row goes.
  EXPECT_EQ(3, registry.size());
  EXPECT_EQ(13, create(registry, "new")) << "the broken row's id is not handed out again";

  // Poco's cast gives null when the object is of another type, hence the assertion before the
  // first use.
  Poco::SharedPtr<CDownloadGroup> paused = registry.getGroupById(3).cast<CDownloadGroup>();
  ASSERT_FALSE(paused.isNull());
  EXPECT_TRUE(paused->isPaused());
  EXPECT_EQ(4u, paused->getRetryCounter());
  // Restoring must carry the retry count into the group without resetting the stored one.
  CDownloadGroupsDbInfo::GroupInfo row;
  ASSERT_TRUE(group_test::downloadGroupRow(3, row));
  EXPECT_EQ(4u, row.retryCount);

  Poco::SharedPtr<CDownloadGroup> expired = registry.getGroupById(5).cast<CDownloadGroup>();
  ASSERT_FALSE(expired.isNull());
  EXPECT_TRUE(expired->isExpired());
  EXPECT_TRUE(expired->isCanceled()) << "cancelled right after loading";
  EXPECT_FALSE(group_test::downloadGroupRow(5, row));
  EXPECT_TRUE(group_test::downloadGroupRow(12, row)) << "a broken row is left as it is";
  // The lambda turns getBucketId's out parameter into a value that can be compared.
  EXPECT_EQ(buckets[7], [&] {
    std::string b;
    registry.getGroupById(7)->getBucketId(b);
    return b;
  }());
}

// The id counter must follow the stored rows and not the groups built from them: row 4 yields no
// group, yet the next id is 5.
TEST_F(DownloadGroupManagerTest, OnlyBrokenRowsStillMoveTheIds) {
  storeRow(4);
  Registry registry;
  registry.broken.insert(4);
  restore(registry);
  EXPECT_EQ(0, registry.size());
  EXPECT_EQ(5, create(registry, "new"));
}

// The highest stored id has to be known before the first group is built. The hook runs after row 0
// while row 4 is still to come; counting from the rows built so far would hand out 1, and later 4
// could clash. The expected ids are 5 inside the rebuild and 6 after it.
TEST_F(DownloadGroupManagerTest, AGroupMadeDuringTheRebuildTakesNoStoredId) {
  storeRow(0);
  storeRow(4);
  Registry registry;
  std::vector<int> madeMeanwhile;
  registry.whileRebuilding = [&] {
    // The hook runs once for each row built, so the check limits it to one extra group.
    if (madeMeanwhile.empty()) madeMeanwhile.push_back(create(registry, "meanwhile"));
  };
  restore(registry);
  EXPECT_EQ((std::vector<int>{5}), madeMeanwhile) << "above every stored id";
  EXPECT_EQ(6, create(registry, "after"));
  std::set<int> ids;
  // insert reports false for an id already in the set, so a duplicate fails here and is named.
  for (auto& g : registry.snapshot()) EXPECT_TRUE(ids.insert(g->getId()).second) << g->getId();
}

TEST_F(DownloadGroupManagerTest, CallbacksReachEveryGroupOutsideTheRegistryLock) {
  Registry registry;
  create(registry, "a");
  create(registry, "b");
  group_test::DownloadRecorder recorder;
  // The factory carries callbacks as void*, so the recorder is first converted to its ICallback
  // base, whose address may differ from the recorder's own.
  registry.passCallbackToGroups(static_cast<CDownloadManager::ICallback*>(&recorder));
  // A group that tells the application while the registry is walked must
  // not block on the registry: the callback here reads the registry.
  for (auto& g : registry.snapshot()) g->pauseGroup();
  EXPECT_EQ(2u, recorder.groups().size());
  EXPECT_EQ(2, registry.size());
}

}  // namespace
}  // namespace bv_transfers
