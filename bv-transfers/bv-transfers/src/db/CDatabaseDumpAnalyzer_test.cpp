/*
 * Fills a real database row by row through the table objects, loads it through a dump analyzer and
 * compares three views of the result: the log, what the getters serve from memory, and the row
 * counts in the tables. Log checks are relative, so markLog() has to run after the rows are stored
 * and before the load under test. The orphans used here are files naming a group that is not
 * stored and channels naming a file that is not stored. Upload and download rows go through
 * separate load and unload calls, and the tests also check that one half leaves the other alone.
 */
#include "db/CDatabaseDumpAnalyzer.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <gtest/gtest.h>

#include "bv-transfers/CSingleton.h"
#include "db/CDatabase.h"
#include "db/DbTestSupport.h"

namespace bv_transfers {
namespace {

// Each test makes its own analyzer over its own fresh database; the
// process-wide one would keep the first test's database.
class DumpAnalyzerTest : public db_test::DbTest {
 protected:
  // The base set-up comes first because the analyzer's constructor takes CDatabase::getInstance()
  // and keeps that pointer; made earlier, it would hold another database than the one the test
  // fills.
  void SetUp() override {
    db_test::DbTest::SetUp();
    m_analyzer.reset(new CDatabaseDumpAnalyzer());
  }

  // Lines of the log written since the test started containing needle.
  int newLines(const std::string& needle) {
    // A needle that was not marked counts from zero, so lines logged before the test would be
    // included in the result.
    auto it = m_linesBefore.find(needle);
    const int before = it != m_linesBefore.end() ? it->second : 0;
    return db_test::countLogLines(needle) - before;
  }
  // Marking a needle again replaces its old count, which lets one test measure several loads one
  // after the other.
  void markLog(const std::vector<std::string>& needles) {
    for (const auto& n : needles) m_linesBefore[n] = db_test::countLogLines(n);
  }

  void addUploadGroup(int id) {
    CGroupsDbInfo::GroupInfo group;
    group.groupId = id;
    m_db->getGroupsInfo()->insert(group);
  }
  // The group need not exist: the insert takes any groupId, which is how the tests store files
  // without a group.
  void addUploadFile(const std::string& uid, int groupId) {
    CUploadManager::FileDesc desc;
    desc.uid = uid;
    m_db->getFilesInfo()->insert(desc, groupId);
  }
  // Stored as one table row per header, and as a single row when headers is empty, so row counts
  // can exceed channel counts.
  void addUploadChannel(const std::string& uid, uint64_t offset,
                        CChannelsDbInfo::HttpHeaders headers) {
    CChannelsDbInfo::ChannelInfo channel;
    channel.fileUid = uid;
    channel.localOffset = offset;
    channel.httpHeaders = std::move(headers);
    m_db->getChannelsInfo()->insert(channel);
  }

  std::unique_ptr<CDatabaseDumpAnalyzer> m_analyzer;
  std::map<std::string, int> m_linesBefore;
};

// With neither files nor channels there is nothing that could be orphaned, so the load stops
// before the validation step.
TEST_F(DumpAnalyzerTest, EmptyDatabaseSkipsValidation) {
  const std::string skipped =
      "There are no upload files and upload parts in DB, skipping data "
      "validation...";
  markLog({"Extracted 0 upload", skipped, "Starting upload data validation"});
  m_analyzer->loadUploadData();
  // The needle is the shared beginning of three lines, those for groups, files and channels, hence
  // 3.
  EXPECT_EQ(3, newLines("Extracted 0 upload"));
  EXPECT_EQ(1, newLines(skipped));
  EXPECT_EQ(0, newLines("Starting upload data validation"));
  EXPECT_TRUE(m_analyzer->getUploadGroups().empty());
}

// Stored groups alone do not start the validation, as they refer to no other table; they are still
// served.
TEST_F(DumpAnalyzerTest, GroupsWithoutFilesAreServedUnchecked) {
  addUploadGroup(3);
  addUploadGroup(70000);
  markLog({"skipping data validation"});
  m_analyzer->loadUploadData();
  EXPECT_EQ(1, newLines("skipping data validation"));
  ASSERT_EQ(2u, m_analyzer->getUploadGroups().size());
  // 70000 does not fit 16 bits: an id cut to that width would come back as 4464.
  EXPECT_EQ(70000, m_analyzer->getUploadGroups()[1].groupId);
}

// The rows cover four cases: f1 is complete, f2 is valid without channels, fz has lost its group
// but has a channel, and cx exists only as channels.
TEST_F(DumpAnalyzerTest, OrphanUploadFilesAndChannelsAreDropped) {
  addUploadGroup(1);
  addUploadGroup(2);
  addUploadFile("f1", 1);
  addUploadFile("f2", 2);
  addUploadFile("fz", 9);  // Its group is gone.
  addUploadChannel("f1", 0, {{"A", "1"}, {"B", "2"}});
  addUploadChannel("f1", 100, {});
  addUploadChannel("fz", 0, {{"A", "1"}});
  addUploadChannel("cx", 0, {{"A", "1"}});  // Its file is gone.
  addUploadChannel("cx", 50, {{"A", "1"}});
  // Holds the lines expected after the load and also those that must stay absent, since both kinds
  // need a count from before it.
  const std::vector<std::string> lines = {
      "Extracted 2 upload groups from DB",
      "Extracted 3 upload files from DB",
      "Extracted 5 upload channels from DB",
      "Starting upload data validation",
      "Found zombie file in DB. File id: fz. It belong to group 9 which does "
      "not exist",
      "1 upload files should be removed from DB",
      "All upload files in DB are valid",
      "Found zombie channel in DB. File id: cx",
      "1 zombie file ids extracted from upload channels DB table. Removing...",
      "No zombie upload channels found",
      "[Error]"};
  markLog(lines);

  m_analyzer->loadUploadData();

  for (const char* line :
       {"Extracted 2 upload groups from DB", "Extracted 3 upload files from DB",
        "Extracted 5 upload channels from DB",
        "Starting upload data validation",
        "Found zombie file in DB. File id: fz. It belong to group 9 which "
        "does not exist",
        "1 upload files should be removed from DB",
        "1 zombie file ids extracted from upload channels DB table. "
        "Removing..."}) {
    EXPECT_EQ(1, newLines(line)) << line;
  }
  // Logged per channel, so the offsets 0 and 50 of cx give two lines, while the removal line
  // counts distinct file ids and says 1. The channel of fz is not in that number; it goes along
  // with its file.
  EXPECT_EQ(2, newLines("Found zombie channel in DB. File id: cx"));
  // The two "nothing found" lines are alternatives to the removal lines, so a load that dropped
  // rows must not log them.
  EXPECT_EQ(0, newLines("All upload files in DB are valid"));
  EXPECT_EQ(0, newLines("No zombie upload channels found"));
  EXPECT_EQ(0, newLines("[Error]"));

  // Memory: only the valid rows are served.
  std::vector<CFilesDbInfo::FileInfo> files(3);
  // The vector starts with three blank entries, so a size of 1 also shows that the getter clears
  // it before adding.
  m_analyzer->getFilesForUploadGroup(1, files);
  ASSERT_EQ(1u, files.size());
  EXPECT_EQ("f1", files[0].fileUid);
  // Asking for the missing group shows that fz is gone from memory too, and that the f1 of the
  // previous call is cleared.
  m_analyzer->getFilesForUploadGroup(9, files);
  EXPECT_TRUE(files.empty());
  std::vector<CChannelsDbInfo::ChannelInfo> channels;
  m_analyzer->getChannelsForUploadFile("f1", channels);
  ASSERT_EQ(2u, channels.size());
  // The rows for headers A and B come back joined as one channel, not as two channels at offset 0.
  EXPECT_EQ(2u, channels[0].httpHeaders.size());
  EXPECT_EQ(100u, channels[1].localOffset);
  // An empty answer is normal for a kept file without channels; it looks the same as the answer
  // for the dropped fz.
  m_analyzer->getChannelsForUploadFile("f2", channels);
  EXPECT_TRUE(channels.empty());
  m_analyzer->getChannelsForUploadFile("fz", channels);
  EXPECT_TRUE(channels.empty());

  // Tables: the orphans' rows are gone, the rest stays.
  EXPECT_EQ(2, countRows("GroupsDictionary"));
  EXPECT_EQ(2, countRows("FilesDictionary"));
  // Six rows were stored for the five channels, because f1@0 has two headers. One row of fz and
  // two of cx are deleted, which leaves three.
  EXPECT_EQ(3, countRows("ChannelsDictionary"));  // f1@0 A, B; f1@100.

  // Unloading empties the memory but not the tables, so the same analyzer can load again below.
  m_analyzer->unloadUploadData();
  EXPECT_TRUE(m_analyzer->getUploadGroups().empty());
  m_analyzer->getFilesForUploadGroup(1, files);
  EXPECT_TRUE(files.empty());

  // A second start finds nothing left to clean.
  markLog({"All upload files in DB are valid", "No zombie upload channels found"});
  m_analyzer->loadUploadData();
  EXPECT_EQ(1, newLines("All upload files in DB are valid"));
  EXPECT_EQ(1, newLines("No zombie upload channels found"));
}

// Group -4 is as valid as group 4, so d2 must be kept; only dz, whose group 5 is not stored, loses
// its place among the files.
TEST_F(DumpAnalyzerTest, OrphanDownloadRowsAreDroppedAndHalvesStayApart) {
  for (int id : {4, -4}) {
    CDownloadGroupsDbInfo::GroupInfo group;
    group.groupId = id;
    m_db->getDownloadGroupsInfo()->insert(group);
  }
  for (auto file : {std::make_pair("d1", 4), std::make_pair("d2", -4),
                    std::make_pair("dz", 5)}) {
    // The braces set the members not assigned here to their defaults, so no indeterminate value
    // reaches the insert.
    CDownloadManager::FileDownloadDetails details{};
    details.fileId = file.first;
    m_db->getDownloadFilesInfo()->insert(details, file.second, L"t.dl");
  }
  // The last number in the braces is the state; the 2 of the second d1 channel is read back below.
  for (auto channel : {CDownloadChannelsDbInfo::ChannelInfo{"d1", 0, 10, 0},
                       CDownloadChannelsDbInfo::ChannelInfo{"d1", 10, 10, 2},
                       CDownloadChannelsDbInfo::ChannelInfo{"dz", 0, 10, 0},
                       CDownloadChannelsDbInfo::ChannelInfo{"cy", 0, 1, 0},
                       CDownloadChannelsDbInfo::ChannelInfo{"cw", 0, 1, 0}}) {
    m_db->getDownloadChannelsInfo()->insert(channel);
  }
  // The upload half is loaded first so that the later checks can tell whether loading or unloading
  // one half disturbs the other.
  addUploadGroup(1);
  m_analyzer->loadUploadData();
  const std::vector<std::string> lines = {
      "Download Manager: Extracted 2 groups from DB",
      "Download Manager: Extracted 3 files from DB",
      "Download Manager: Extracted 5 channels from DB",
      "Starting download data validation",
      "Found zombie file in DB. File id: dz. It belong to group 5 which does "
      "not exist",
      "1 download files should be removed from DB",
      "Found zombie channel in DB. File id: c",
      "2 zombie file ids extracted from download channels DB table. "
      "Removing..."};
  markLog(lines);

  m_analyzer->loadDownloadData();
  for (const auto& line : lines) {
    // The needle stops after "c" and so matches the lines of both cy and cw, which are also the 2
    // ids in the removal line.
    const int want = line == "Found zombie channel in DB. File id: c" ? 2 : 1;
    EXPECT_EQ(want, newLines(line)) << line;
  }

  std::vector<CDownloadFilesDbInfo::FileInfo> files;
  m_analyzer->getFilesForDownloadGroup(-4, files);
  ASSERT_EQ(1u, files.size());
  EXPECT_EQ("d2", files[0].fileUid);
  std::vector<CDownloadChannelsDbInfo::ChannelInfo> channels;
  m_analyzer->getChannelsForDownloadFile("d1", channels);
  ASSERT_EQ(2u, channels.size());
  EXPECT_EQ(2u, channels[1].state);
  EXPECT_EQ(2, countRows("DownloadFilesDictionary"));
  // Five channels were stored, one row apiece; those of dz, cy and cw are deleted and the two of
  // d1 stay.
  EXPECT_EQ(2, countRows("DownloadChannelsDictionary"));

  // Unloading one half leaves the other.
  m_analyzer->unloadUploadData();
  EXPECT_TRUE(m_analyzer->getUploadGroups().empty());
  EXPECT_EQ(2u, m_analyzer->getDownloadGroups().size());
  m_analyzer->unloadDownloadData();
  EXPECT_TRUE(m_analyzer->getDownloadGroups().empty());
}

// A table that cannot be read must not make the rows referring to it look
// orphaned: with one of a direction's tables hidden, the load deletes nothing.
TEST_F(DumpAnalyzerTest, UnreadableTableKeepsTheDirectionsRows) {
  using Poco::Data::Keywords::now;
  addUploadGroup(1);
  addUploadFile("f1", 1);
  addUploadFile("fz", 9);  // A real orphan, kept too while a read fails.
  addUploadChannel("f1", 0, {{"A", "1"}});
  addUploadChannel("cx", 0, {});
  CDownloadGroupsDbInfo::GroupInfo group;
  group.groupId = 4;
  m_db->getDownloadGroupsInfo()->insert(group);
  CDownloadManager::FileDownloadDetails details{};
  details.fileId = "d1";
  m_db->getDownloadFilesInfo()->insert(details, 4, L"t.dl");
  CDownloadChannelsDbInfo::ChannelInfo channel{"d1", 0, 10, 0};
  m_db->getDownloadChannelsInfo()->insert(channel);

  // Serves both as the list of tables to hide in turn and as the counts expected after each round.
  // The orphans fz and cx are included, so a deletion in any round shows as a lower count.
  const std::map<std::string, int64_t> stored = {
      {"GroupsDictionary", 1},         {"FilesDictionary", 2},
      {"ChannelsDictionary", 2},       {"DownloadGroupsDictionary", 1},
      {"DownloadFilesDictionary", 1},  {"DownloadChannelsDictionary", 1}};
  const std::string uploadError =
      "Could not read all upload tables from DB, skipping upload data "
      "validation and keeping the stored rows";
  const std::string downloadError =
      "Could not read all download tables from DB, skipping download data "
      "validation and keeping the stored rows";
  for (const auto& hidden : stored) {
    SCOPED_TRACE(hidden.first);
    // compare() looks at the first eight characters: "Download" gives 0 and means the download
    // direction, while "GroupsDi" differs and means upload.
    const bool upload = hidden.first.compare(0, 8, "Download") != 0;
    // Renaming makes the SELECT on this table fail while its rows survive, so the fault can be
    // undone.
    rawSession() << "ALTER TABLE " + hidden.first + " RENAME TO Hidden", now;
    // Marked anew in every round, because the same error lines are logged again for the next
    // hidden table.
    markLog({uploadError, downloadError, "[Error]"});
    if (upload) {
      m_analyzer->loadUploadData();
      m_analyzer->unloadUploadData();
    } else {
      m_analyzer->loadDownloadData();
      m_analyzer->unloadDownloadData();
    }
    EXPECT_EQ(upload ? 1 : 0, newLines(uploadError));
    EXPECT_EQ(upload ? 0 : 1, newLines(downloadError));
    EXPECT_EQ(2, newLines("[Error]"));  // The failed SELECT and the skip.
    // The old name must be back before the counts are taken, and Hidden must be free for the next
    // round's rename.
    rawSession() << "ALTER TABLE Hidden RENAME TO " + hidden.first, now;
    for (const auto& table : stored) {
      EXPECT_EQ(table.second, countRows(table.first)) << table.first;
    }
  }

  // Once every table reads again, the orphans go as usual.
  m_analyzer->loadUploadData();
  // Now fz is deleted and f1 stays; in the channel table cx goes and the one header row of f1
  // stays.
  EXPECT_EQ(1, countRows("FilesDictionary"));
  EXPECT_EQ(1, countRows("ChannelsDictionary"));
}

// Both loads must throw instead of serving empty lists, which would look like a database without
// transfers.
TEST_F(DumpAnalyzerTest, UnopenedDatabaseFailsTheLoad) {
  CDatabase::resetInstanceForTesting();
  // A folder in the place of the database file makes the connection fail, even for a user with
  // full rights.
  Poco::File(m_folder + "/sub/bv_transfers_v6.db").createDirectories();
  db_test::setFilesFolder(m_folder + "/sub");
  m_db = CDatabase::getInstance();
  // The fixture's analyzer still holds the pointer from before the reset, so a new one is made
  // after the new instance exists.
  CDatabaseDumpAnalyzer analyzer;
  EXPECT_THROW(analyzer.loadUploadData(), Poco::NullPointerException);
  EXPECT_THROW(analyzer.loadDownloadData(), Poco::NullPointerException);
}

// Compares addresses and loads nothing, so it does not matter which test's database this instance
// was made with.
TEST_F(DumpAnalyzerTest, ProcessWideInstanceIsOne) {
  CDatabaseDumpAnalyzer* first =
      CSingleton<CDatabaseDumpAnalyzer>::getInstance();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, CSingleton<CDatabaseDumpAnalyzer>::getInstance());
}

}  // namespace
}  // namespace bv_transfers
