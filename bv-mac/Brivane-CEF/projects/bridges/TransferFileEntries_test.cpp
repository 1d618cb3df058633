/*
 * Checks the three entry readers, mostly through tables whose rows hold a JSON text, the expected
 * result and a fragment that the reason must contain. The fragment is usually the quoted key,
 * which pins down which test refused the entry without fixing the whole wording. After the tables,
 * single entries are read and compared field by field. Some of these reuse a record that is
 * already filled, to show that nothing of the earlier entry survives.
 */
#include "bridges/TransferFileEntries.h"

#include <string>

#include <gtest/gtest.h>

#include "json/JsonText.h"

namespace brivane {
namespace {

// A text that does not parse is reported together with its content, but the test goes on with
// whatever value holds. Several rows are bare values such as null or 7, so the parser has to
// accept roots that are not objects.
Json::Value parse(const std::string& text) {
  Json::Value value;
  EXPECT_TRUE(jsonFromString(text, value)) << text;
  return value;
}

// The second row leaves out both optional keys and must still succeed. The null and [1] rows
// expect "bucketId" because a root that is not an object has no keys at all, and "bucketId" is
// tested before "token".
TEST(TransferFileEntries, BucketParamsNeedABucketIdAndAToken) {
  struct Case {
    const char* json;
    bool ok;
    const char* why;
  } cases[] = {
      {R"({"bucketId":"b1","bucketType":"t","token":"T0PSECRET","tokenExpires":99})", true, ""},
      {R"({"bucketId":"b1","token":"T0PSECRET"})", true, ""},
      {R"({"token":"T0PSECRET"})", false, "\"bucketId\""},
      {R"({"bucketId":"","token":"T0PSECRET"})", false, "\"bucketId\""},
      {R"({"bucketId":7,"token":"T0PSECRET"})", false, "\"bucketId\""},
      {R"({"bucketId":"b1"})", false, "\"token\""},
      {R"({"bucketId":"b1","token":""})", false, "\"token\""},
      {R"({"bucketId":"b1","token":null})", false, "\"token\""},
      {R"({"bucketId":"b1","token":["T0PSECRET"]})", false, "\"token\""},
      {"null", false, "\"bucketId\""},
      {"[1]", false, "\"bucketId\""},
  };
  for (const Case& c : cases) {
    BucketParams bucket;
    std::string why;
    EXPECT_EQ(c.ok, readBucketParams(parse(c.json), bucket, why)) << c.json;
    EXPECT_NE(std::string::npos, why.find(c.why)) << c.json << ": " << why;
    // The row with the token inside an array matters most here: a reason that printed the
    // offending value would reveal it.
    EXPECT_EQ(std::string::npos, why.find("T0PSECRET")) << why;
  }
  BucketParams bucket;
  std::string why;
  // ASSERT stops the test on failure, since the field comparisons below mean nothing if the read
  // was refused.
  ASSERT_TRUE(readBucketParams(parse(cases[0].json), bucket, why));
  EXPECT_EQ("b1", bucket.bucketId);
  EXPECT_EQ("t", bucket.bucketType);
  EXPECT_EQ("T0PSECRET", bucket.token);
  EXPECT_EQ(99u, bucket.tokenExpires);
  // An expiry that is not an unsigned number is jsoncpp's failure.
  EXPECT_THROW(readBucketParams(parse(R"({"bucketId":"b","token":"t","tokenExpires":"soon"})"), bucket, why),
               std::exception);
}

// Rows with bad details keep "id" and "fileURL" valid, because those are tested first and would
// otherwise hide the nested error. Null details must pass just like absent ones.
TEST(TransferFileEntries, UploadEntriesThatNameNoFileAreRefused) {
  struct Case {
    const char* json;
    bool ok;
    const char* why;
  } cases[] = {
      {R"({"id":"u1","fileURL":"file:///tmp/a"})", true, ""},
      {R"({"id":"u1","fileURL":"file:///tmp/a","uploadDetails":null})", true, ""},
      {R"({"id":"u1","fileURL":"file:///tmp/a","uploadDetails":{"url":"https://s/put?sig=1"}})", true, ""},
      {R"({"fileURL":"file:///tmp/a"})", false, "\"id\""},
      {R"({"id":"","fileURL":"file:///tmp/a"})", false, "\"id\""},
      {R"({"id":12,"fileURL":"file:///tmp/a"})", false, "\"id\""},
      {R"({"id":"u1"})", false, "\"fileURL\""},
      {R"({"id":"u1","fileURL":""})", false, "\"fileURL\""},
      {R"({"id":"u1","fileURL":{}})", false, "\"fileURL\""},
      {R"({"id":"u1","fileURL":"file:///a","uploadDetails":"x"})", false, "\"uploadDetails\""},
      {R"({"id":"u1","fileURL":"file:///a","uploadDetails":{"url":5}})", false, "\"url\""},
      {R"({"id":"u1","fileURL":"file:///a","uploadDetails":{"headers":[1]}})", false, "\"headers\""},
      {"\"u1\"", false, "not an object"},
      {"null", false, "not an object"},
  };
  for (const Case& c : cases) {
    bv_transfers::CUploadManager::FileDesc desc;
    // A fresh string for each row is needed because the reader leaves why alone on success; a
    // shared one could still hold the reason of the row before and match by accident.
    std::string why;
    EXPECT_EQ(c.ok, parseUploadFileEntry(parse(c.json), desc, why)) << c.json;
    EXPECT_NE(std::string::npos, why.find(c.why)) << c.json << ": " << why;
  }
}

// Of five headers, the number, the object and the null are dropped without refusing the entry. The
// two strings are given as x-b, x-a and must come back as x-a, x-b.
TEST(TransferFileEntries, UploadEntryKeepsStringHeadersInNameOrder) {
  bv_transfers::CUploadManager::FileDesc desc;
  std::string why;
  ASSERT_TRUE(parseUploadFileEntry(
      parse(R"({"id":"u1","fileURL":"file:///tmp/%C3%A9t%C3%A9","uploadDetails":{"url":"https://s/put",)"
            R"("headers":{"x-b":"2","x-a":"1","x-n":5,"x-o":{"v":1},"x-null":null}}})"),
      desc, why));
  EXPECT_EQ("u1", desc.uid);
  // The URL is only widened: its percent escapes must arrive undecoded.
  EXPECT_EQ(L"file:///tmp/%C3%A9t%C3%A9", desc.fileUrl);
  EXPECT_EQ("https://s/put", desc.uploadUrl);
  // The count has to be asserted before indexing, or a short list would be read past its end.
  ASSERT_EQ(2u, desc.headers.size());
  EXPECT_EQ(std::make_pair(std::string("x-a"), std::string("1")), desc.headers[0]);
  EXPECT_EQ(std::make_pair(std::string("x-b"), std::string("2")), desc.headers[1]);

  // The same record is filled a second time on purpose, now by an entry without details.
  ASSERT_TRUE(parseUploadFileEntry(parse(R"({"id":"u2","fileURL":"bookmark://QUJD"})"), desc, why));
  EXPECT_EQ("u2", desc.uid);
  EXPECT_EQ("", desc.uploadUrl);  // no details: nothing left from the entry before
  EXPECT_TRUE(desc.headers.empty());
}

// Success and notes are independent here: an entry can be accepted and still carry a note about
// its details, whereas the refused rows expect a reason and no note. The second row shows that a
// size of 0 is valid.
TEST(TransferFileEntries, DownloadEntriesNeedIdPathAndSize) {
  struct Case {
    const char* json;
    bool ok;
    const char* why;
    const char* note;
  } cases[] = {
      {R"({"id":"f","path":"a/b.txt","size":10,"modified":5,"md5Digest":"m",)"
       R"("downloadDetails":{"url":"https://s/get?sig=1","expires":7}})",
       true, "", ""},
      {R"({"id":"f","path":"a","size":0,"downloadDetails":{"url":"u","expires":7}})", true, "", ""},
      {R"({"id":"f","path":"a","size":1})", true, "", "no \"downloadDetails\""},
      {R"({"id":"f","path":"a","size":1,"downloadDetails":{"expires":7}})", true, "", "\"url\""},
      {R"({"id":"f","path":"a","size":1,"downloadDetails":{"url":"u","expires":"x"}})", true, "", "\"expires\""},
      {R"({"path":"a","size":1})", false, "\"id\"", ""},
      {R"({"id":"","path":"a","size":1})", false, "\"id\"", ""},
      {R"({"id":"f","size":1})", false, "\"path\"", ""},
      {R"({"id":"f","path":"","size":1})", false, "\"path\"", ""},
      {R"({"id":"f","path":"a"})", false, "\"size\"", ""},
      {R"({"id":"f","path":"a","size":"10"})", false, "\"size\"", ""},
      {R"({"id":"f","path":"a","size":-1})", false, "\"size\"", ""},
      {R"({"id":"f","path":"a","size":1.5})", false, "\"size\"", ""},
      {R"({"id":"f","path":"a","size":null})", false, "\"size\"", ""},
      {"7", false, "not an object", ""},
  };
  for (const Case& c : cases) {
    bv_transfers::CDownloadManager::FileDownloadDetails details;
    std::string why, notes;
    EXPECT_EQ(c.ok, parseDownloadFileEntry(parse(c.json), details, why, notes)) << c.json;
    EXPECT_NE(std::string::npos, why.find(c.why)) << c.json << ": " << why;
    EXPECT_NE(std::string::npos, notes.find(c.note)) << c.json << ": " << notes;
    // The find above cannot prove that notes is empty, since searching for an empty string
    // succeeds in any text, so rows without an expected note are compared exactly.
    if (std::string(c.note).empty()) {
      EXPECT_EQ("", notes) << c.json;
    }
  }
  bv_transfers::CDownloadManager::FileDownloadDetails details;
  std::string why, notes;
  // The first row sets every field, and its three numbers differ (size 10, modified 5, expires 7),
  // so values stored in the wrong field would show.
  ASSERT_TRUE(parseDownloadFileEntry(parse(cases[0].json), details, why, notes));
  EXPECT_EQ("f", details.fileId);
  EXPECT_EQ(L"a/b.txt", details.path);
  EXPECT_EQ(10u, details.size);
  EXPECT_EQ(5u, details.modified);
  EXPECT_EQ("m", details.md5Digest);
  EXPECT_EQ("https://s/get?sig=1", details.url);
  EXPECT_EQ(7u, details.expires);
  // Reads into the filled record again. The unreadable "modified" must not refuse the entry, and
  // the old 5 must give way to 0, just as the old URL, expiry and digest must vanish.
  ASSERT_TRUE(parseDownloadFileEntry(parse(R"({"id":"g","path":"p","size":3,"modified":"x"})"), details, why, notes));
  EXPECT_EQ(0u, details.modified);
  EXPECT_EQ("", details.url);
  EXPECT_EQ(0u, details.expires);
  EXPECT_EQ("", details.md5Digest);
}

}  // namespace
}  // namespace brivane
