#include "db/CDatabase.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <Poco/File.h>
#include <gtest/gtest.h>

#include "db/CActiveChannelsDbInfo.h"
#include "db/CActiveFilesDbInfo.h"
#include "db/CChannelsDbInfo.h"
#include "db/CDownloadChannelsDbInfo.h"
#include "db/CDownloadFilesDbInfo.h"
#include "db/CDownloadGroupsDbInfo.h"
#include "db/CFilesDbInfo.h"
#include "db/CGroupsDbInfo.h"
#include "db/DbTestSupport.h"

namespace bv_transfers {
namespace {

bool exists(const std::string& path) { return Poco::File(path).exists(); }

void touch(const std::string& path) { std::ofstream(path) << "old"; }

unsigned modeOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 0777u;
}

// Opening in a folder prepared by the test itself.
class DatabaseOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir.reset(new bv_test_support::TempDir("bv_db_test"));
    m_folder = m_dir->path();
    db_test::setFilesFolder(m_folder);
    CDatabase::resetInstanceForTesting();
  }
  void TearDown() override {
    CDatabase::resetInstanceForTesting();
    m_dir.reset();
  }

  std::unique_ptr<bv_test_support::TempDir> m_dir;
  std::string m_folder;
};

TEST_F(DatabaseOpenTest, OldFilesAreDeletedAndNewFileIsPrivate) {
  touch(m_folder + "/bv_transfers.db");
  touch(m_folder + "/bv_transfers_v3.db");
  touch(m_folder + "/bv_transfers_v5.db");
  touch(m_folder + "/bv_transfers_v7.db");  // Not ours: stays.

  CDatabase* db = CDatabase::getInstance();
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db, CDatabase::getInstance());
  EXPECT_FALSE(exists(m_folder + "/bv_transfers.db"));
  EXPECT_FALSE(exists(m_folder + "/bv_transfers_v3.db"));
  EXPECT_FALSE(exists(m_folder + "/bv_transfers_v5.db"));
  EXPECT_TRUE(exists(m_folder + "/bv_transfers_v7.db"));

  std::string path;
  CDatabase::getDbFilePath(path);
  EXPECT_EQ(m_folder + "/bv_transfers_v6.db", path);
  EXPECT_EQ(0600u, modeOf(path));
  EXPECT_FALSE(db->getGroupsInfo().isNull());
  EXPECT_FALSE(db->getActiveChannelsInfo().isNull());
  EXPECT_FALSE(db->getActiveFilesInfo().isNull());
}

TEST_F(DatabaseOpenTest, ExistingFileWithWideModeIsTightened) {
  const std::string path = m_folder + "/bv_transfers_v6.db";
  touch(path);
  ASSERT_EQ(0, ::chmod(path.c_str(), 0644));
  std::ofstream(path, std::ios::trunc).close();  // Empty: a new database.
  ASSERT_NE(CDatabase::getInstance(), nullptr);
  EXPECT_EQ(0600u, modeOf(path));
}

TEST_F(DatabaseOpenTest, OldFileThatCannotBeDeletedWarnsAndOthersGo) {
  // A non-empty folder under an old name cannot be removed non-recursively.
  Poco::File(m_folder + "/bv_transfers_v2.db/inner").createDirectories();
  touch(m_folder + "/bv_transfers_v4.db");
  const std::string line = "Exception when removing old DB: ";
  const int before = db_test::countLogLines(line);

  CDatabase* db = CDatabase::getInstance();
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(before + 1, db_test::countLogLines(line));
  EXPECT_FALSE(exists(m_folder + "/bv_transfers_v4.db"));
  EXPECT_FALSE(db->getFilesInfo().isNull());
}

TEST_F(DatabaseOpenTest, UnopenableFileLogsOnceAndLeavesEveryTableEmpty) {
  Poco::File(m_folder + "/bv_transfers_v6.db").createDirectories();
  const std::string line = "Unable to connect to database. Exception is: ";
  const int before = db_test::countLogLines(line);
  const int causes = db_test::countLogLines(line + "Connection attempt failed");

  CDatabase* db = CDatabase::getInstance();
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(before + 1, db_test::countLogLines(line));
  EXPECT_EQ(causes + 1,
            db_test::countLogLines(line + "Connection attempt failed"));
  EXPECT_TRUE(db->getGroupsInfo().isNull());
  EXPECT_TRUE(db->getFilesInfo().isNull());
  EXPECT_TRUE(db->getChannelsInfo().isNull());
  EXPECT_TRUE(db->getDownloadChannelsInfo().isNull());
  EXPECT_TRUE(db->getDownloadGroupsInfo().isNull());
  EXPECT_TRUE(db->getDownloadFilesInfo().isNull());
  EXPECT_TRUE(db->getActiveChannelsInfo().isNull());
  EXPECT_TRUE(db->getActiveFilesInfo().isNull());
}

TEST_F(DatabaseOpenTest, WithoutFilesFolderTheWorkingFolderIsUsed) {
  const bv_test_support::ScopedWorkingFolder inFolder(m_folder);
  touch("bv_transfers_v3.db");
  db_test::setFilesFolder("");

  CDatabase* db = CDatabase::getInstance();
  std::string path;
  CDatabase::getDbFilePath(path);
  EXPECT_EQ("bv_transfers_v6.db", path);
  EXPECT_TRUE(exists(m_folder + "/bv_transfers_v6.db"));
  EXPECT_FALSE(exists(m_folder + "/bv_transfers_v3.db"));
  ASSERT_NE(db, nullptr);
  EXPECT_FALSE(db->getDownloadFilesInfo().isNull());
  CDatabase::resetInstanceForTesting();
}

class DatabaseTest : public db_test::DbTest {};

TEST_F(DatabaseTest, TableOutlivesTheDatabaseThatMadeIt) {
  Poco::SharedPtr<CGroupsDbInfo> held = m_db->getGroupsInfo();
  EXPECT_EQ(held.get(), m_db->getGroupsInfo().get());
  CGroupsDbInfo::GroupInfo group;
  group.groupId = 5;
  held->insert(group);
  CDatabase::resetInstanceForTesting();
  m_db = nullptr;
  // The session is closed, but the object and its connection handle are
  // still valid: the statement fails and is logged instead of crashing.
  const std::string line =
      "Exception when trying to delete from GroupsDictionary table. ";
  const int before = db_test::countLogLines(line);
  held->remove(5);
  EXPECT_EQ(before + 1, db_test::countLogLines(line));
  reopen();
  EXPECT_EQ(1, countRows("GroupsDictionary"));
}

// Statements of all six tables from 8 threads at once on the one
// connection: none may fail. Each write is its own synced commit, so the
// rounds are few; the threads still interleave on every table.
TEST_F(DatabaseTest, StatementsFromEightThreadsRunWithoutError) {
  const int errorsBefore = db_test::countLogLines("[Error]");
  const int kThreads = 8;
  const int kRounds = 4;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      Poco::SharedPtr<CGroupsDbInfo> groups = m_db->getGroupsInfo();
      Poco::SharedPtr<CFilesDbInfo> files = m_db->getFilesInfo();
      Poco::SharedPtr<CChannelsDbInfo> channels = m_db->getChannelsInfo();
      Poco::SharedPtr<CDownloadGroupsDbInfo> dGroups =
          m_db->getDownloadGroupsInfo();
      Poco::SharedPtr<CDownloadFilesDbInfo> dFiles =
          m_db->getDownloadFilesInfo();
      Poco::SharedPtr<CDownloadChannelsDbInfo> dChannels =
          m_db->getDownloadChannelsInfo();
      for (int r = 0; r < kRounds; ++r) {
        const int id = t * 1000 + r;
        const std::string uid = "t" + std::to_string(id);
        CGroupsDbInfo::GroupInfo group;
        group.groupId = id;
        groups->insert(group);
        groups->setPaused(id, true);
        groups->setRetryCount(id, r);
        CUploadManager::FileDesc desc;
        desc.uid = uid;
        desc.headers = {{"H", "v;" + uid}};
        files->insert(desc, id);
        files->setUploadId(uid, "u");
        CChannelsDbInfo::ChannelInfo channel;
        channel.fileUid = uid;
        channel.localOffset = 1ULL << 33;
        channels->insert(channel);
        channels->modifyState(uid, 1ULL << 33, 2);
        CDownloadGroupsDbInfo::GroupInfo dGroup;
        dGroup.groupId = id;
        dGroups->insert(dGroup);
        CDownloadManager::FileDownloadDetails details{};
        details.fileId = uid;
        dFiles->insert(details, id, L"x.dl");
        CDownloadChannelsDbInfo::ChannelInfo dChannel{uid, 0, 1, 0};
        dChannels->insert(dChannel);
        dChannels->modifyState(uid, 0, 3);
        {  // Reads between other threads' writes.
          std::vector<CChannelsDbInfo::ChannelInfo> all;
          EXPECT_TRUE(channels->extractAll(all));
          std::vector<CGroupsDbInfo::GroupInfo> allGroups;
          EXPECT_TRUE(groups->extractAll(allGroups));
          EXPECT_TRUE(files->isFileWithIdInDb(uid));
        }
        if (r % 2 == 1) {  // Remove every other round's rows again.
          groups->remove(id);
          files->remove(uid);
          channels->remove(std::set<std::string>{uid});
          dGroups->remove(id);
          dFiles->remove(std::set<std::string>{uid});
          dChannels->remove(uid);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(errorsBefore, db_test::countLogLines("[Error]"));
  const int64_t kept = kThreads * ((kRounds + 1) / 2);
  EXPECT_EQ(kept, countRows("GroupsDictionary"));
  EXPECT_EQ(kept, countRows("FilesDictionary"));
  EXPECT_EQ(kept, countRows("ChannelsDictionary"));
  EXPECT_EQ(kept, countRows("DownloadGroupsDictionary"));
  EXPECT_EQ(kept, countRows("DownloadFilesDictionary"));
  EXPECT_EQ(kept, countRows("DownloadChannelsDictionary"));
}

}  // namespace
}  // namespace bv_transfers
