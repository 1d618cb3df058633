// The three download tables.

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/CDatabase.h"
#include "db/CDownloadChannelsDbInfo.h"
#include "db/CDownloadFilesDbInfo.h"
#include "db/CDownloadGroupsDbInfo.h"
#include "db/DbTestSupport.h"

namespace bv_transfers {
namespace {

// Adds nothing of its own; the open database m_db and reopen() come from the base fixture.
class DownloadTablesTest : public db_test::DbTest {};

// Covers values that a narrow column or a lossy conversion would damage: a date above 32 bits, an
// id above 16 bits, a negative id and a folder with non-ASCII characters.
TEST_F(DownloadTablesTest, GroupRowsRoundTripAcrossReopen) {
  CDownloadGroupsDbInfo::GroupInfo group;
  group.bucketUid = "b1";
  group.bucketToken = "secret-token";
  group.bucketType = "transfer";
  group.expirationDate = 6000000000ULL;
  group.groupId = 123456;
  group.retryCount = 2;
  group.downloadPath = L"/Users/m\u00fcller/T\u00e9l\u00e9chargements/\u4e0b\u8f7d";
  CDownloadGroupsDbInfo::GroupInfo negative = group;
  negative.groupId = -7;
  negative.downloadPath.clear();
  Poco::SharedPtr<CDownloadGroupsDbInfo> table = m_db->getDownloadGroupsInfo();
  EXPECT_EQ(DbInsertResult::kInserted, table->insert(group));
  EXPECT_EQ(DbInsertResult::kInserted, table->insert(negative));
  // The same id again hits the primary key, and the two-row check below shows that nothing was
  // added.
  EXPECT_EQ(DbInsertResult::kFailed, table->insert(negative));
  // Each setter targets a different row, so the checks after reopening also show that the other
  // row was left alone.
  table->setPaused(-7, true);
  table->setRetryCount(123456, 9);

  reopen();
  // The table object is fetched again from m_db after reopen() instead of reusing the earlier
  // pointer.
  std::vector<CDownloadGroupsDbInfo::GroupInfo> read;
  m_db->getDownloadGroupsInfo()->extractAll(read);
  ASSERT_EQ(2u, read.size());
  // The indexes rely on rows coming back in insertion order: 123456 first, then -7.
  EXPECT_EQ(group.bucketUid, read[0].bucketUid);
  EXPECT_EQ(group.bucketToken, read[0].bucketToken);
  EXPECT_EQ(group.bucketType, read[0].bucketType);
  EXPECT_EQ(group.expirationDate, read[0].expirationDate);
  EXPECT_EQ(123456, read[0].groupId);
  EXPECT_FALSE(read[0].paused);
  EXPECT_EQ(9u, read[0].retryCount);
  EXPECT_EQ(group.downloadPath, read[0].downloadPath);
  EXPECT_EQ(-7, read[1].groupId);
  EXPECT_TRUE(read[1].paused);
  EXPECT_TRUE(read[1].downloadPath.empty());

  m_db->getDownloadGroupsInfo()->remove(123456);
  EXPECT_EQ(1, countRows("DownloadGroupsDictionary"));
}

TEST_F(DownloadTablesTest, FileRowRoundTripsWithoutUrlAndRefusesOtherGroup) {
  CDownloadManager::FileDownloadDetails details{};
  details.fileId = "df-1";
  details.path = L"sub/\u00e9t\u00e9/\u6587\u4ef6.bin";
  details.size = 9000000000ULL;
  details.modified = 1700000000123ULL;
  details.md5Digest = "d41d8cd98f00b204e9800998ecf8427e";
  details.url = "https://dl.example/x?token=abc";
  details.expires = 1700000999000ULL;
  const std::wstring tmpName = L"\u6587\u4ef6.bin.dl";
  const std::string refused =
      "Refusing to store file df-1 for download group 4 in "
      "DownloadFilesDictionary table: it is stored for download group 65536";
  // Log lines are counted as a difference, so matching lines from earlier tests do not matter.
  const int refusedBefore = db_test::countLogLines(refused);
  Poco::SharedPtr<CDownloadFilesDbInfo> table = m_db->getDownloadFilesInfo();
  // 65536 is the first value that needs more than 16 bits; a truncated group id would read back as
  // 0.
  EXPECT_EQ(DbInsertResult::kInserted, table->insert(details, 65536, tmpName));
  EXPECT_EQ(DbInsertResult::kAlreadyStored,
            table->insert(details, 65536, tmpName));
  EXPECT_EQ(DbInsertResult::kUidInOtherGroup,
            table->insert(details, 4, L"other.dl"));
  // Exactly one refusal is logged, so the repeat for the same group must not log one.
  EXPECT_EQ(1, db_test::countLogLines(refused) - refusedBefore);

  reopen();
  std::vector<CDownloadFilesDbInfo::FileInfo> files;
  m_db->getDownloadFilesInfo()->extractAll(files);
  ASSERT_EQ(1u, files.size());
  EXPECT_EQ("df-1", files[0].fileUid);
  EXPECT_EQ(details.path, files[0].filePath);
  EXPECT_EQ(details.size, files[0].fileSize);
  EXPECT_EQ(details.modified, files[0].modificationDate);
  EXPECT_EQ(details.md5Digest, files[0].md5digest);
  EXPECT_EQ("", files[0].url);
  EXPECT_EQ(0u, files[0].urlExpires);
  EXPECT_EQ(65536, files[0].parentGroupId);
  // Still the first name, which shows that the refused insert with "other.dl" changed nothing.
  EXPECT_EQ(tmpName, files[0].tmpFileName);

  m_db->getDownloadFilesInfo()->remove(std::set<std::string>{"df-1"});
  EXPECT_EQ(0, countRows("DownloadFilesDictionary"));
}

TEST_F(DownloadTablesTest, ChannelRowsKeepOffsetsAndStates) {
  // 4294967297 would become 1 if cut to 32 bits, so both the length of a and the offset of b
  // reveal truncation.
  const uint64_t big = 4294967296ULL + 1;
  CDownloadChannelsDbInfo::ChannelInfo a{"f", 0, big, 0};
  CDownloadChannelsDbInfo::ChannelInfo b{"f", big, 10, 3};
  // Same uid and offset as a, but another length and state, so overwriting would show in the
  // checks on read[0].
  CDownloadChannelsDbInfo::ChannelInfo dup{"f", 0, 1, 5};
  CDownloadChannelsDbInfo::ChannelInfo g{"g", 0, 1, 1};
  Poco::SharedPtr<CDownloadChannelsDbInfo> table =
      m_db->getDownloadChannelsInfo();
  const std::string dupLine =
      "Exception when trying to insert into DownloadChannelsDictionary table. ";
  const int before = db_test::countLogLines(dupLine);
  table->insert(a);
  table->insert(b);
  table->insert(dup);
  table->insert(g);
  EXPECT_EQ(before + 1, db_test::countLogLines(dupLine));
  // Taken after the deliberate duplicate, so the final check covers only the calls from here on.
  const int errorsBefore = db_test::countLogLines("[Error]");
  table->modifyState("f", big, 2);
  table->modifyState("f", 77, 4);  // No such range: nothing, silently.

  reopen();
  std::vector<CDownloadChannelsDbInfo::ChannelInfo> read;
  m_db->getDownloadChannelsInfo()->extractAll(read);
  // Four inserts less the rejected duplicate.
  ASSERT_EQ(3u, read.size());
  EXPECT_EQ(0u, read[0].offset);
  EXPECT_EQ(big, read[0].bytesToTransfer);
  EXPECT_EQ(0u, read[0].state);
  EXPECT_EQ(big, read[1].offset);
  EXPECT_EQ(2u, read[1].state);
  EXPECT_EQ("g", read[2].fileUid);

  // Removes both ranges of "f" and leaves the one of "g"; the empty set that follows must delete
  // nothing and log nothing.
  m_db->getDownloadChannelsInfo()->remove("f");
  m_db->getDownloadChannelsInfo()->remove(std::set<std::string>());
  EXPECT_EQ(1, countRows("DownloadChannelsDictionary"));
  EXPECT_EQ(errorsBefore, db_test::countLogLines("[Error]"));
}

}  // namespace
}  // namespace bv_transfers
