/*
 * Opens the database under good and bad conditions and checks the files on disk, the log, the
 * table pointers and the stored rows. The first getInstance() after a reset does the work: it
 * deletes files under old names, opens the current one and sets up the tables. Tests must
 * therefore prepare the folder before that call, and reset the instance before opening again or
 * looking at the closed file. One fixture leaves the opening to the test; the other starts with an
 * open database and tests table objects that outlive it or are shared by threads. Failures show as
 * null pointers, result values and log lines, not as exceptions.
 */
#include "db/CDatabase.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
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
#include "bv-test-support/ChildProcess.h"
#include "bv-test-support/LibraryTestEnvironment.h"
#include "db/DbTestSupport.h"

namespace bv_transfers {
namespace {

bool exists(const std::string& path) { return Poco::File(path).exists(); }

// Leaves a file of three bytes, which is no valid database; a file already there is cut and
// rewritten.
void touch(const std::string& path) { std::ofstream(path) << "old"; }

// Keeps just the permission bits: a regular file's 0100600 becomes 0600. A failed stat gives 0, so
// a missing file cannot pass a check for 0600.
unsigned modeOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 0777u;
}

// True once pid (not our child) is gone or only waits to be reaped.
bool endsWithin(pid_t pid, std::chrono::milliseconds bound) {
  // A process can wait only for its own children, so the end of this one is read from /proc
  // instead. The steady clock keeps the bound right when the system time is changed.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    // The line reads "pid (name) state ...", and the name may itself contain a bracket, so the
    // last one is searched. In "12 (sleep) Z 1" it is at index 9 and the state at 11.
    const size_t close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
    // Tested after the look at the process, so even a bound of zero checks once.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Opening in a folder prepared by the test itself.
class DatabaseOpenTest : public ::testing::Test {
 protected:
  // Sets the folder and drops any earlier instance but opens nothing, so the test can still place
  // files before the first getInstance().
  void SetUp() override {
    m_dir.reset(new bv_test_support::TempDir("bv_db_test"));
    m_folder = m_dir->path();
    db_test::setFilesFolder(m_folder);
    CDatabase::resetInstanceForTesting();
  }
  // The reset comes first, so the database is closed before its folder is given up.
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
  // A second call returns the same instance and does not open again.
  EXPECT_EQ(db, CDatabase::getInstance());
  EXPECT_FALSE(exists(m_folder + "/bv_transfers.db"));
  EXPECT_FALSE(exists(m_folder + "/bv_transfers_v3.db"));
  EXPECT_FALSE(exists(m_folder + "/bv_transfers_v5.db"));
  EXPECT_TRUE(exists(m_folder + "/bv_transfers_v7.db"));

  std::string path;
  CDatabase::getDbFilePath(path);
  EXPECT_EQ(m_folder + "/bv_transfers_v6.db", path);
  // Owner read and write only; group and others get no access to the stored transfers.
  EXPECT_EQ(0600u, modeOf(path));
  EXPECT_FALSE(db->getGroupsInfo().isNull());
  EXPECT_FALSE(db->getActiveChannelsInfo().isNull());
  EXPECT_FALSE(db->getActiveFilesInfo().isNull());
}

TEST_F(DatabaseOpenTest, ExistingFileWithWideModeIsTightened) {
  const std::string path = m_folder + "/bv_transfers_v6.db";
  touch(path);
  // Set explicitly, because the mode that touch() leaves depends on the umask of the test process.
  ASSERT_EQ(0, ::chmod(path.c_str(), 0644));
  // Truncating keeps the file and its 0644 mode, so the opening has to narrow the mode of a file
  // it did not create.
  std::ofstream(path, std::ios::trunc).close();  // Empty: a new database.
  ASSERT_NE(CDatabase::getInstance(), nullptr);
  EXPECT_EQ(0600u, modeOf(path));
}

TEST_F(DatabaseOpenTest, OldFileThatCannotBeDeletedWarnsAndOthersGo) {
  // A non-empty folder under an old name cannot be removed non-recursively.
  Poco::File(m_folder + "/bv_transfers_v2.db/inner").createDirectories();
  // A normal old file next to the stubborn folder: one failed deletion must neither stop the
  // others nor the opening.
  touch(m_folder + "/bv_transfers_v4.db");
  const std::string line = "Exception when removing old DB: ";
  const int before = db_test::countLogLines(line);

  CDatabase* db = CDatabase::getInstance();
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(before + 1, db_test::countLogLines(line));
  EXPECT_FALSE(exists(m_folder + "/bv_transfers_v4.db"));
  EXPECT_FALSE(db->getFilesInfo().isNull());
}

// The instance itself is still returned when the connection fails, so callers have to check the
// table pointers and not just the instance.
TEST_F(DatabaseOpenTest, UnopenableFileLogsOnceAndLeavesEveryTableEmpty) {
  Poco::File(m_folder + "/bv_transfers_v6.db").createDirectories();
  const std::string line = "Unable to connect to database. Exception is: ";
  const int before = db_test::countLogLines(line);
  // Counted with and without the cause: when both grow by one, the single new line is the one that
  // names this cause.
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

// A file of ours that holds something else: a clear error for each table,
// and the file's bytes untouched.
TEST_F(DatabaseOpenTest, FileThatIsNotSqliteIsLeftAsItIs) {
  const std::string path = m_folder + "/bv_transfers_v6.db";
  // Eight doublings take the 56 characters to 14336 bytes, far more than the 100-byte header by
  // which SQLite recognises its files.
  std::string junk = "This is no database, only text the user may still want.\n";
  while (junk.size() < 8192) junk += junk;
  bv_test_support::writeFile(path, junk);
  // Taken before the opening, because the create errors are logged during it.
  const bv_test_support::LogSince log;

  CDatabase* db = CDatabase::getInstance();
  ASSERT_NE(db, nullptr);
  for (const char* table : {"GroupsDictionary", "FilesDictionary"}) {
    EXPECT_EQ(1, log.count(std::string("[Error] Exception when trying to create ") + table +
                           " table. Corrupt image: file is not a database"))
        << table << "\n" << log.text();
  }
  std::vector<CGroupsDbInfo::GroupInfo> groups;
  // Unlike a failed connection, this leaves the table objects in place: SQLite reads the content
  // at the first statement, so opening succeeds and the statements fail.
  ASSERT_FALSE(db->getGroupsInfo().isNull());
  // The false result keeps a failed read apart from a table without rows; a caller looking only at
  // the empty vector could not tell them apart.
  EXPECT_FALSE(db->getGroupsInfo()->extractAll(groups));
  CGroupsDbInfo::GroupInfo group;
  group.groupId = 1;
  EXPECT_EQ(DbInsertResult::kFailed, db->getGroupsInfo()->insert(group));
  // Closes the file first, so that anything written on closing would also show in the comparison.
  CDatabase::resetInstanceForTesting();
  // Compared as a bool so that a mismatch does not print both texts in full.
  EXPECT_TRUE(bv_test_support::readFile(path) == junk) << "the file was changed";
}

// Another process writes to the database and holds its lock past our
// time-out: reading goes on, a write fails with its error, and once the
// other lets go, writing works and every row is there.
TEST_F(DatabaseOpenTest, DatabaseLockedByAnotherProcessFailsClearlyAndLosesNothing) {
  {
    CDatabase* db = CDatabase::getInstance();
    ASSERT_NE(db, nullptr);
    CGroupsDbInfo::GroupInfo group;
    group.groupId = 41;
    ASSERT_EQ(DbInsertResult::kInserted, db->getGroupsInfo()->insert(group));
    // Gives up our connection, so the other process can take the lock and the next getInstance()
    // has to open a locked database.
    CDatabase::resetInstanceForTesting();
  }
  const std::string path = m_folder + "/bv_transfers_v6.db";
  // Created by the shell command that follows BEGIN IMMEDIATE, so once it exists the lock is held.
  const std::string ready = m_folder + "/locked";
  // exec puts sleep in the shell's place under the same pid, so the number written here is that of
  // the sleep. It is written before the marker file and can be read once the marker exists.
  const std::string sleeperPid = m_folder + "/sleeper.pid";
  // The shell's sleep keeps the lock; it must end with the holder.
  const pid_t holder = bv_test_support::spawnProcess(
      {"/usr/bin/sqlite3", path, "BEGIN IMMEDIATE;",
       ".shell echo $$ > '" + sleeperPid + "'; touch '" + ready + "'; exec sleep 20"},
      m_folder + "/sqlite3.log", true);
  // A failing ASSERT leaves the test at once; the destructor then still stops the holder, which
  // would otherwise keep running.
  struct StopAtEnd {
    pid_t pid;
    ~StopAtEnd() {
      if (pid > 0) bv_test_support::stopProcess(pid);
    }
  } stopAtEnd{holder};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Ends early when the holder dies, for instance because it could not start; the assertion below
  // then prints its log.
  while (!exists(ready) && bv_test_support::processRunning(holder) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(exists(ready)) << bv_test_support::readFile(m_folder + "/sqlite3.log");

  const bv_test_support::LogSince log;
  CDatabase* db = CDatabase::getInstance();
  ASSERT_NE(db, nullptr);
  ASSERT_FALSE(db->getGroupsInfo().isNull());
  std::vector<CGroupsDbInfo::GroupInfo> groups;
  // BEGIN IMMEDIATE reserves writing for the holder but still lets other connections read, so row
  // 41 is found.
  ASSERT_TRUE(db->getGroupsInfo()->extractAll(groups));
  ASSERT_EQ(1u, groups.size());
  CGroupsDbInfo::GroupInfo group;
  group.groupId = 43;
  EXPECT_EQ(DbInsertResult::kFailed, db->getGroupsInfo()->insert(group));
  // One line in all since before the opening, so opening and reading met no lock error and the
  // insert reported its failure once.
  EXPECT_EQ(1, log.count("database is locked")) << log.text();

  bv_test_support::stopProcess(holder);
  // The holder is already stopped; -1 keeps the destructor from stopping a pid that the system may
  // have given to another process.
  stopAtEnd.pid = -1;
  const pid_t sleeper = static_cast<pid_t>(std::atoi(bv_test_support::readFile(sleeperPid).c_str()));
  // atoi() gives 0 for an empty or unreadable text, and 0 is no process to look for.
  ASSERT_GT(sleeper, 0);
  EXPECT_TRUE(endsWithin(sleeper, std::chrono::seconds(5))) << "the holder's sleep " << sleeper << " lives on";
  EXPECT_EQ(DbInsertResult::kInserted, db->getGroupsInfo()->insert(group));
  groups.clear();
  ASSERT_TRUE(db->getGroupsInfo()->extractAll(groups));
  // Row 43 appears once although it was inserted twice, so the failed attempt left nothing behind.
  ASSERT_EQ(2u, groups.size());
  EXPECT_EQ(41, groups[0].groupId);
  EXPECT_EQ(43, groups[1].groupId);
}

// A database the process may read but not write (here: owned by another
// user, in a folder it cannot write): rows stay readable, a write fails
// with its error, and nothing stored is lost. The child runs the test's
// set-up again in a folder of its own, made read-only in the child and
// checked with root's rights set aside (root passes every permission
// check); it takes them back to remove that folder, as it skips every
// clean-up.
TEST_F(DatabaseOpenTest, ReadOnlyDatabaseKeepsItsRowsAndRefusesWrites) {
  {
    CDatabase* db = CDatabase::getInstance();
    ASSERT_NE(db, nullptr);
    CGroupsDbInfo::GroupInfo group;
    group.groupId = 42;
    ASSERT_EQ(DbInsertResult::kInserted, db->getGroupsInfo()->insert(group));
    CDatabase::resetInstanceForTesting();
  }
  const std::string path = m_folder + "/bv_transfers_v6.db";
  // In this style the child starts the test program anew instead of running on in a forked copy,
  // which would be risky with other threads around.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child's exit code tells which step failed, from 2 to 8, and 0 means success. A hang ends
  // by the alarm signal, which is no normal exit and so fails the check as well.
  EXPECT_EXIT(
      {
        alarm(30);
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        const auto check = [&]() -> int {
          // Order matters: the modes are changed while the process still has the rights to do so,
          // then the group is dropped, then the user, since an ordinary user could no longer
          // change the group. The folder is closed too, as SQLite creates its journal beside the
          // database.
          if (::chmod(path.c_str(), 0444) != 0 || ::chmod(m_folder.c_str(), 0555) != 0) return 2;
          // Saved ids stay root's, so that the rights can be taken back.
          if (uid == 0 && (::setresgid(65534, 65534, gid) != 0 || ::setresuid(65534, 65534, uid) != 0)) return 3;
          // Opened after the rights are dropped; a connection opened earlier would keep its write
          // access.
          CDatabase* db = CDatabase::getInstance();
          if (db == nullptr || db->getGroupsInfo().isNull()) return 4;
          std::vector<CGroupsDbInfo::GroupInfo> groups;
          if (!db->getGroupsInfo()->extractAll(groups) || groups.size() != 1 || groups[0].groupId != 42) return 5;
          CGroupsDbInfo::GroupInfo other;
          other.groupId = 43;
          if (db->getGroupsInfo()->insert(other) != DbInsertResult::kFailed) return 6;
          return 0;
        };
        const int code = check();
        CDatabase::resetInstanceForTesting();
        if (uid == 0 && (::setresuid(uid, uid, uid) != 0 || ::setresgid(gid, gid, gid) != 0)) std::_Exit(7);
        ::chmod(m_folder.c_str(), 0700);
        try {
          // Works only after the rights and the folder's write permission are back, which is why
          // check() returns a code instead of exiting itself.
          Poco::File(m_folder).remove(true);
          Poco::File(bv_test_support::LibraryTestEnvironment::dir()).remove(true);
        } catch (const std::exception&) {
          std::_Exit(8);
        }
        std::_Exit(code);
      },
      ::testing::ExitedWithCode(0), "");
  // Back in the parent, whose own folder was not made read-only: its row must still be there after
  // a new opening.
  CDatabase* db = CDatabase::getInstance();
  ASSERT_NE(db, nullptr);
  std::vector<CGroupsDbInfo::GroupInfo> groups;
  ASSERT_TRUE(db->getGroupsInfo()->extractAll(groups));
  ASSERT_EQ(1u, groups.size());
  EXPECT_EQ(42, groups[0].groupId);
}

// An empty folder setting gives a bare file name, so both the opening and the deletion of old
// files act on the current working folder.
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
  // Done here because inFolder is destroyed at the end of the test, before TearDown: the database
  // opened by a relative name is closed while that name still fits.
  CDatabase::resetInstanceForTesting();
}

class DatabaseTest : public db_test::DbTest {};

TEST_F(DatabaseTest, TableOutlivesTheDatabaseThatMadeIt) {
  Poco::SharedPtr<CGroupsDbInfo> held = m_db->getGroupsInfo();
  // The getter hands out the one shared object, not a new one per call.
  EXPECT_EQ(held.get(), m_db->getGroupsInfo().get());
  CGroupsDbInfo::GroupInfo group;
  group.groupId = 5;
  held->insert(group);
  CDatabase::resetInstanceForTesting();
  // The pointer refers to the instance that was just reset and must not be used until reopen().
  m_db = nullptr;
  // The session is closed, but the object and its connection handle are
  // still valid: the statement fails and is logged instead of crashing.
  const std::string line =
      "Exception when trying to delete from GroupsDictionary table. ";
  const int before = db_test::countLogLines(line);
  held->remove(5);
  EXPECT_EQ(before + 1, db_test::countLogLines(line));
  reopen();
  // Row 5 is still stored, so the failed delete changed nothing.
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
        // Gives every thread its own range, such as 3002 for thread 3 in round 2, so no two
        // threads insert the same key. This holds for up to 1000 rounds.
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
        // The offset 8589934592 needs more than 32 bits; cut to 32 it would be 0. The state change
        // below must find the row by the full value.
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
          // Just the success is checked, since the number of rows depends on how far the other
          // threads are. The thread's own uid is certain to be there.
          EXPECT_TRUE(channels->extractAll(all));
          std::vector<CGroupsDbInfo::GroupInfo> allGroups;
          EXPECT_TRUE(groups->extractAll(allGroups));
          EXPECT_TRUE(files->isFileWithIdInDb(uid));
        }
        // Rounds 1 and 3 are removed from all six tables, rounds 0 and 2 stay.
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

  // The write results are not looked at inside the threads, so a failed statement shows here,
  // through its error line.
  EXPECT_EQ(errorsBefore, db_test::countLogLines("[Error]"));
  // With four rounds, (4 + 1) / 2 = 2 are kept per thread, so 16 rows per table. The added 1
  // counts round 0 when the number of rounds is odd.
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
