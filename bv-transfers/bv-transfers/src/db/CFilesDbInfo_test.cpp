/*
 * Exercises the FilesDictionary table and the text form of its header column. The HttpHeadersText
 * tests call the two static converters directly and need no database. The FilesDbInfoTest tests go
 * through m_db->getFilesInfo(), store rows with insert or with raw SQL, and judge the result by
 * reading or counting what the table then holds. Log lines are compared with a count taken earlier
 * in the same test, so lines logged before that do not matter.
 */
#include "db/CFilesDbInfo.h"

#include <set>
#include <string>
#include <vector>

#include <Poco/Data/Statement.h>
#include <gtest/gtest.h>

#include "db/CDatabase.h"
#include "db/DbTestSupport.h"

namespace bv_transfers {
namespace {

using Poco::Data::Keywords::bind;
using Poco::Data::Keywords::now;
using Headers = CFilesDbInfo::HttpHeaders;

TEST(HttpHeadersText, WritesAndReadsBackAnyNameAndValue) {
  const struct {
    Headers headers;
    std::string text;
  } cases[] = {
      {{}, ""},
      {{{"A", "1"}, {"B", "2"}}, "A:1;B:2"},
      {{{"x-amz-date", "20240101T000000Z"}}, "x-amz-date:20240101T000000Z"},
      {{{"Authorization", "AWS4 Credential=a/b;c, Sig=x:y"}},
       "Authorization:AWS4 Credential=a/b\\;c, Sig=x:y"},
      {{{"U", "https://h/p?a=1;b=2&c=:"}, {"V", "\\;\\"}},
       "U:https://h/p?a=1\\;b=2&c=:;V:\\\\\\;\\\\"},
      {{{"semi;name", "v"}}, "semi\\;name:v"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.text, CFilesDbInfo::httpHeadersToDb(c.headers));
    Headers read;
    CFilesDbInfo::httpHeadersFromDb(c.text, read);
    EXPECT_EQ(c.headers, read) << c.text;
  }
}

// Only reading is tested, since several of these texts would not be written back the same:
// ";;A:1;;" splits into empty items that are dropped, and the value C:\dir\x would be written with
// doubled backslashes.
TEST(HttpHeadersText, ReadsTodaysFormatAndDropsIncompleteItems) {
  const struct {
    std::string text;
    Headers headers;
  } cases[] = {
      {"A:1;B:2", {{"A", "1"}, {"B", "2"}}},
      {";;A:1;;", {{"A", "1"}}},
      {"noColon;B:2", {{"B", "2"}}},
      {"C:;D:4", {{"D", "4"}}},
      {":5;E:6", {{"E", "6"}}},
      {"F:x:y", {{"F", "x:y"}}},           // Split at the first ":".
      {"G:C:\\dir\\x", {{"G", "C:\\dir\\x"}}},  // Other "\" stay as they are.
      {"", {}},
  };
  for (const auto& c : cases) {
    Headers read;
    CFilesDbInfo::httpHeadersFromDb(c.text, read);
    EXPECT_EQ(c.headers, read) << c.text;
  }
}

class FilesDbInfoTest : public db_test::DbTest {
 protected:
  // The uid is also part of the upload URL, so descriptions of different files differ in both. The
  // second header value contains both separators of the column text and is stored as
  // x-bv-meta:k1=v1\;k2=v2:3.
  CUploadManager::FileDesc makeDesc(const std::string& uid) {
    CUploadManager::FileDesc desc;
    desc.uid = uid;
    // Accented, CJK and beyond-16-bit characters: a conversion that narrows or cuts wide
    // characters would change the URL.
    desc.fileUrl = L"file:///Users/\u00e9l\u00e8ve/\u65e5\u672c/\U0001F600.txt";
    desc.uploadUrl = "https://up.example/b/" + uid + "?X-Sig=a;b:c";
    desc.headers = {{"Content-Type", "text/plain"},
                    {"x-bv-meta", "k1=v1;k2=v2:3"}};
    return desc;
  }

  std::vector<CFilesDbInfo::FileInfo> readAll() {
    std::vector<CFilesDbInfo::FileInfo> files;
    m_db->getFilesInfo()->extractAll(files);
    return files;
  }
};

// The group id is negative to show that its sign survives storage.
TEST_F(FilesDbInfoTest, RowRoundTripsAcrossReopenAndUpdatesApply) {
  const CUploadManager::FileDesc desc = makeDesc("f-1");
  EXPECT_EQ(DbInsertResult::kInserted,
            m_db->getFilesInfo()->insert(desc, -3));
  m_db->getFilesInfo()->setUploadId("f-1", "upload-42");
  m_db->getFilesInfo()->setCompleted("f-1", true);

  // Reading only after the reopen checks what the database kept, including both updates, and not
  // state held by the first table object.
  reopen();
  std::vector<CFilesDbInfo::FileInfo> files = readAll();
  ASSERT_EQ(1u, files.size());
  EXPECT_EQ("f-1", files[0].fileUid);
  EXPECT_EQ(desc.fileUrl, files[0].fileLocalUri);
  EXPECT_EQ(desc.uploadUrl, files[0].fileRemoteUri);
  EXPECT_EQ(desc.headers, files[0].httpHeaders);
  EXPECT_EQ(-3, files[0].parentGroupId);
  EXPECT_EQ("upload-42", files[0].uploadId);
  EXPECT_TRUE(files[0].completed);
  EXPECT_TRUE(m_db->getFilesInfo()->isFileWithIdInDb("f-1"));
}

TEST_F(FilesDbInfoTest, NewRowHasNoUploadIdAndIsNotCompleted) {
  // 70000 does not fit in 16 bits, so a narrowed group id would come back as another number.
  m_db->getFilesInfo()->insert(makeDesc("f-2"), 70000);
  std::vector<CFilesDbInfo::FileInfo> files = readAll();
  ASSERT_EQ(1u, files.size());
  EXPECT_EQ(70000, files[0].parentGroupId);
  EXPECT_EQ("", files[0].uploadId);
  EXPECT_FALSE(files[0].completed);
}

TEST_F(FilesDbInfoTest, SameUidIsNeverStoredTwice) {
  Poco::SharedPtr<CFilesDbInfo> table = m_db->getFilesInfo();
  ASSERT_EQ(DbInsertResult::kInserted, table->insert(makeDesc("dup"), 1));
  const std::string refused =
      "Refusing to store file dup for upload group 2 in FilesDictionary "
      "table: it is stored for upload group 1";
  const int refusedBefore = db_test::countLogLines(refused);
  const int errorsBefore = db_test::countLogLines("[Error]");

  // A restored file of the same group: nothing to do, nothing logged.
  EXPECT_EQ(DbInsertResult::kAlreadyStored, table->insert(makeDesc("dup"), 1));
  EXPECT_EQ(errorsBefore, db_test::countLogLines("[Error]"));

  // Another group: refused with one line, the first group's row unchanged.
  CUploadManager::FileDesc other = makeDesc("dup");
  // The differing URL makes an overwrite visible: the stored row must still have the URL from
  // makeDesc.
  other.uploadUrl = "https://elsewhere/";
  EXPECT_EQ(DbInsertResult::kUidInOtherGroup, table->insert(other, 2));
  EXPECT_EQ(1, db_test::countLogLines(refused) - refusedBefore);
  std::vector<CFilesDbInfo::FileInfo> files = readAll();
  ASSERT_EQ(1u, files.size());
  EXPECT_EQ(1, files[0].parentGroupId);
  EXPECT_EQ(makeDesc("dup").uploadUrl, files[0].fileRemoteUri);
  EXPECT_FALSE(isStored(DbInsertResult::kUidInOtherGroup));
}

TEST_F(FilesDbInfoTest, ExistenceTestAndRemovalMatchExactUids) {
  Poco::SharedPtr<CFilesDbInfo> table = m_db->getFilesInfo();
  // Quotes, commas and parentheses would break or widen a statement built by pasting uids into its
  // text. Pasted between quotes inside IN (...), the fifth uid would turn the condition into one
  // that is true for every row, and "keep" would be lost.
  const std::vector<std::string> uids = {"plain", "q'uo\"te", "a,b", "(p)",
                                         "x') OR ('1'='1", "keep"};
  for (const auto& uid : uids) table->insert(makeDesc(uid), 1);
  const int errorsBefore = db_test::countLogLines("[Error]");

  EXPECT_FALSE(table->isFileWithIdInDb("absent"));
  table->remove(std::set<std::string>());
  EXPECT_EQ(6, countRows("FilesDictionary"));

  // The absent uid "nothing" must neither fail nor stop the removal of the other four.
  table->remove(std::set<std::string>{"q'uo\"te", "a,b", "(p)",
                                      "x') OR ('1'='1", "nothing"});
  table->remove("plain");
  std::vector<CFilesDbInfo::FileInfo> files = readAll();
  ASSERT_EQ(1u, files.size());
  EXPECT_EQ("keep", files[0].fileUid);
  EXPECT_EQ(errorsBefore, db_test::countLogLines("[Error]"));
}

TEST_F(FilesDbInfoTest, LargeSetIsDeletedCompletely) {
  std::set<std::string> uids;
  {
    Poco::Data::Session raw = rawSession();
    raw << "BEGIN", now;  // One commit for the whole fixture.
    // The count is chosen to need several rounds of deleteRowsWithFileUids: at 500 uids per
    // statement, 1203 make two full batches and a last one of 203.
    for (int i = 0; i < 1203; ++i) {
      const std::string uid = "u" + std::to_string(i);
      uids.insert(uid);
      raw << "INSERT INTO FilesDictionary (FileUid, ParentGroupId) VALUES(?, 1)",
          bind(uid), now;
    }
    // This uid is not in the set, so its row must be the one left at the end.
    raw << "INSERT INTO FilesDictionary (FileUid, ParentGroupId) VALUES('z', 1)",
        now;
    raw << "COMMIT", now;
  }
  m_db->getFilesInfo()->remove(uids);
  EXPECT_EQ(1, countRows("FilesDictionary"));
}

TEST_F(FilesDbInfoTest, NullColumnsReadAsDefaults) {
  {
    Poco::Data::Session raw = rawSession();
    // Columns not named in the INSERT are NULL; reading them must give the member defaults of
    // FileInfo instead of failing.
    raw << "INSERT INTO FilesDictionary (FileUid) VALUES ('n')", now;
  }
  std::vector<CFilesDbInfo::FileInfo> files = readAll();
  ASSERT_EQ(1u, files.size());
  EXPECT_EQ("n", files[0].fileUid);
  EXPECT_TRUE(files[0].fileLocalUri.empty());
  EXPECT_TRUE(files[0].httpHeaders.empty());
  EXPECT_EQ(0, files[0].parentGroupId);
  EXPECT_FALSE(files[0].completed);
}

}  // namespace
}  // namespace bv_transfers
