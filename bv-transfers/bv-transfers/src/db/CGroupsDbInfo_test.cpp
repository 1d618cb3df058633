/*
 * Checks GroupsDictionary through its table object: full value ranges, a duplicate key, updates,
 * removal and NULL columns. Tests build rows with makeGroup, store them through
 * m_db->getGroupsInfo() or raw SQL, read the table with extractAll and compare field by field with
 * expectSameGroup. Rows are compared by index, so the tests count on getting them back in
 * insertion order.
 */
#include "db/CGroupsDbInfo.h"

#include <sys/stat.h>

#include <cstdint>
#include <limits>
#include <vector>

#include <Poco/Data/Statement.h>
#include <gtest/gtest.h>

#include "db/CDatabase.h"
#include "db/DbTestSupport.h"

namespace bv_transfers {
namespace {

using Poco::Data::Keywords::now;

class GroupsDbInfoTest : public db_test::DbTest {};

// The strings are derived from id, so mixed-up rows show in the text fields as well. The token
// contains ";" and ":" to show that this column is stored as plain text without separators.
CGroupsDbInfo::GroupInfo makeGroup(int32_t id, uint64_t expires, bool paused,
                                   bool marked, uint32_t retries) {
  CGroupsDbInfo::GroupInfo group;
  group.bucketUid = "bucket-" + std::to_string(id);
  group.bucketToken = "tok;en:" + std::to_string(id);
  group.bucketType = "standard";
  group.expirationDate = expires;
  group.groupId = id;
  group.paused = paused;
  group.marked = marked;
  group.retryCount = retries;
  return group;
}

// Compares each of the eight columns on its own, so a failure names the field that differs.
void expectSameGroup(const CGroupsDbInfo::GroupInfo& want,
                     const CGroupsDbInfo::GroupInfo& got) {
  EXPECT_EQ(want.bucketUid, got.bucketUid);
  EXPECT_EQ(want.bucketToken, got.bucketToken);
  EXPECT_EQ(want.bucketType, got.bucketType);
  EXPECT_EQ(want.expirationDate, got.expirationDate);
  EXPECT_EQ(want.groupId, got.groupId);
  EXPECT_EQ(want.paused, got.paused);
  EXPECT_EQ(want.marked, got.marked);
  EXPECT_EQ(want.retryCount, got.retryCount);
}

// The ids cover zero, negative numbers and both int32_t limits. The expirations 1ULL << 63 and the
// uint64_t maximum lie above SQLite's signed 64-bit range, so they come back only if reading
// reverses the conversion made when binding.
TEST_F(GroupsDbInfoTest, RowsRoundTripAcrossReopenWithFullRanges) {
  const std::vector<CGroupsDbInfo::GroupInfo> groups = {
      makeGroup(0, 0, false, false, 0),
      makeGroup(70000, 5000000000ULL, true, false, 3),  // Above 16 and 32 bits.
      makeGroup(-5, 1, false, true, 1),
      makeGroup(std::numeric_limits<int32_t>::max(),
                std::numeric_limits<uint64_t>::max(), true, true,
                std::numeric_limits<uint32_t>::max()),
      makeGroup(std::numeric_limits<int32_t>::min(), 1ULL << 63, false, false,
                7),
  };
  // Iterates over copies because insert takes a non-const reference and groups is const.
  for (auto group : groups) {
    EXPECT_EQ(DbInsertResult::kInserted, m_db->getGroupsInfo()->insert(group));
  }

  reopen();
  std::vector<CGroupsDbInfo::GroupInfo> read;
  m_db->getGroupsInfo()->extractAll(read);
  ASSERT_EQ(groups.size(), read.size());
  // The ids are not sorted (0, 70000, -5, ...), so this expects insertion order, not id order.
  for (std::size_t i = 0; i < groups.size(); ++i) {
    expectSameGroup(groups[i], read[i]);
  }

  struct stat info {};
  ASSERT_EQ(0, ::stat(m_dbPath.c_str(), &info));
  // Only the owner may read or write the database file, which holds the bucket tokens.
  EXPECT_EQ(0600u, info.st_mode & 0777u);
}

// The second row differs from the first in every field but groupId, so a replaced or merged row
// would be noticed. The logged cause comes from dbExceptionText, which adds the message that
// what() alone would lack.
TEST_F(GroupsDbInfoTest, DuplicateGroupIdFailsLogsAndKeepsFirstRow) {
  auto first = makeGroup(9, 10, false, false, 0);
  auto second = makeGroup(9, 20, true, true, 2);
  second.bucketUid = "other";
  const int before = db_test::countLogLines(
      "Exception when trying to insert into GroupsDictionary table. ");

  EXPECT_EQ(DbInsertResult::kInserted, m_db->getGroupsInfo()->insert(first));
  EXPECT_EQ(DbInsertResult::kFailed, m_db->getGroupsInfo()->insert(second));

  EXPECT_EQ(before + 1,
            db_test::countLogLines(
                "Exception when trying to insert into GroupsDictionary table. "
                "Constraint violation: UNIQUE constraint failed"));
  std::vector<CGroupsDbInfo::GroupInfo> read;
  m_db->getGroupsInfo()->extractAll(read);
  ASSERT_EQ(1u, read.size());
  expectSameGroup(first, read[0]);
}

TEST_F(GroupsDbInfoTest, UpdatesChangeOnlyTheirRowAndMissingIdsAreSilent) {
  auto a = makeGroup(1, 0, false, false, 0);
  auto b = makeGroup(2, 0, false, false, 0);
  Poco::SharedPtr<CGroupsDbInfo> table = m_db->getGroupsInfo();
  table->insert(a);
  table->insert(b);
  const int errorsBefore = db_test::countLogLines("Exception when trying to");

  // Only row 2 is changed; row 1 must stay equal to a, which would fail if an UPDATE lost its
  // WHERE clause. The calls for id 42 match no row and must log nothing.
  table->setPaused(2, true);
  table->setMarked(2, true);
  table->setRetryCount(2, 4);
  table->setPaused(42, true);
  table->setMarked(42, true);
  table->setRetryCount(42, 9);
  table->remove(42);

  std::vector<CGroupsDbInfo::GroupInfo> read;
  table->extractAll(read);
  ASSERT_EQ(2u, read.size());
  expectSameGroup(a, read[0]);
  // b is brought in line with the updates only now, as the expected value for the second row.
  b.paused = true;
  b.marked = true;
  b.retryCount = 4;
  expectSameGroup(b, read[1]);

  table->remove(1);
  read.assign(1, makeGroup(77, 0, false, false, 0));  // extractAll appends.
  table->extractAll(read);
  // One entry was there before and one row is left after the removal: 77 stays first and group 2
  // follows.
  ASSERT_EQ(2u, read.size());
  EXPECT_EQ(77, read[0].groupId);
  EXPECT_EQ(2, read[1].groupId);
  EXPECT_EQ(errorsBefore, db_test::countLogLines("Exception when trying to"));
}

TEST_F(GroupsDbInfoTest, NullColumnsReadAsDefaults) {
  {
    Poco::Data::Session raw = rawSession();
    // Only the key is given; the other seven columns are NULL and must equal a default GroupInfo
    // with groupId 12.
    raw << "INSERT INTO GroupsDictionary (GroupId) VALUES (12)", now;
  }
  std::vector<CGroupsDbInfo::GroupInfo> read;
  m_db->getGroupsInfo()->extractAll(read);
  ASSERT_EQ(1u, read.size());
  CGroupsDbInfo::GroupInfo want;
  want.groupId = 12;
  expectSameGroup(want, read[0]);
}

}  // namespace
}  // namespace bv_transfers
