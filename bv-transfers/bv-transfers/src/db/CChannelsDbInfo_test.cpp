/*
 * Checks against an SQLite database that the header rows written by insert come back from
 * extractAll as whole channels, and that updates, removals and failures leave unrelated data as it
 * was. The tests build channels with makeChannel, write them through the table object of m_db and
 * compare what readAll returns. Since the table swallows its failures, some tests also count log
 * lines before and after a call to see whether one happened.
 */
#include "db/CChannelsDbInfo.h"

#include <set>
#include <string>
#include <vector>

#include <Poco/Data/Statement.h>
#include <gtest/gtest.h>

#include "db/CDatabase.h"
#include "db/DbTestSupport.h"

namespace bv_transfers {
namespace {

using Poco::Data::Keywords::now;
using Headers = CChannelsDbInfo::HttpHeaders;

class ChannelsDbInfoTest : public db_test::DbTest {
 protected:
  static CChannelsDbInfo::ChannelInfo makeChannel(const std::string& uid,
                                                  uint64_t offset,
                                                  Headers headers) {
    CChannelsDbInfo::ChannelInfo channel;
    channel.fileUid = uid;
    // The offset makes the URL differ per range, and the separators in it (& ; :) would expose any
    // storage that joins or splits fields on them.
    channel.url = "https://up.example/" + uid + "?part=" +
                  std::to_string(offset) + "&sig=a;b:c";
    channel.localOffset = offset;
    channel.bytesToUpload = 52428800;
    // Differs from the default of 0, so a state that was not stored or not read back shows up.
    channel.state = 3;
    channel.httpHeaders = std::move(headers);
    return channel;
  }

  std::vector<CChannelsDbInfo::ChannelInfo> readAll() {
    std::vector<CChannelsDbInfo::ChannelInfo> channels;
    m_db->getChannelsInfo()->extractAll(channels);
    return channels;
  }
};

TEST_F(ChannelsDbInfoTest, RowsRegroupIntoChannelsAcrossReopen) {
  // The value is 5368709127; cut to 32 bits anywhere on the way it would come back as 1073741831.
  const uint64_t big = 5ULL * 1024 * 1024 * 1024 + 7;  // Above 4 GiB.
  auto first = makeChannel("f", 0, {{"A", "1;x:y"}, {"B", "2"}});
  auto second = makeChannel("f", big, {{"C", "3"}});
  second.bytesToUpload = big;
  auto other = makeChannel("g", 0, {{"A", "9"}});
  m_db->getChannelsInfo()->insert(first);
  m_db->getChannelsInfo()->insert(second);
  m_db->getChannelsInfo()->insert(other);
  // Two headers for the first channel and one for each of the others: 2 + 1 + 1 rows for three
  // channels.
  EXPECT_EQ(4, countRows("ChannelsDictionary"));

  reopen();
  std::vector<CChannelsDbInfo::ChannelInfo> channels = readAll();
  ASSERT_EQ(3u, channels.size());
  for (std::size_t i = 0; i < 3; ++i) {
    // Channels are expected in the order of their first rows, which here is the order of
    // insertion.
    const auto& want = i == 0 ? first : (i == 1 ? second : other);
    EXPECT_EQ(want.fileUid, channels[i].fileUid);
    EXPECT_EQ(want.url, channels[i].url);
    EXPECT_EQ(want.localOffset, channels[i].localOffset);
    EXPECT_EQ(want.bytesToUpload, channels[i].bytesToUpload);
    EXPECT_EQ(want.state, channels[i].state);
    EXPECT_EQ(want.httpHeaders, channels[i].httpHeaders);
  }
}

TEST_F(ChannelsDbInfoTest, ChannelWithoutHeadersKeepsItsRangeAndState) {
  auto bare = makeChannel("m", 104857600, {});
  bare.state = 0;
  m_db->getChannelsInfo()->insert(bare);
  m_db->getChannelsInfo()->modifyState("m", 104857600, 2);

  std::vector<CChannelsDbInfo::ChannelInfo> channels = readAll();
  ASSERT_EQ(1u, channels.size());
  EXPECT_EQ(104857600u, channels[0].localOffset);
  EXPECT_EQ(2u, channels[0].state);
  // The placeholder row with the empty header name must not turn into a header.
  EXPECT_TRUE(channels[0].httpHeaders.empty());
}

TEST_F(ChannelsDbInfoTest, DuplicateHeaderNameIsRefusedAndFirstRowStays) {
  const int before = db_test::countLogLines(
      "Exception when trying to insert into ChannelsDictionary table. ");
  auto channel = makeChannel("d", 0, {{"H", "first"}, {"H", "second"},
                                      {"I", "third"}});
  // Each header has its own statement, so the refused second "H" costs one log line and "I" is
  // still stored.
  m_db->getChannelsInfo()->insert(channel);
  EXPECT_EQ(before + 1,
            db_test::countLogLines(
                "Exception when trying to insert into ChannelsDictionary "
                "table. "));
  std::vector<CChannelsDbInfo::ChannelInfo> channels = readAll();
  ASSERT_EQ(1u, channels.size());
  EXPECT_EQ((Headers{{"H", "first"}, {"I", "third"}}),
            channels[0].httpHeaders);
}

TEST_F(ChannelsDbInfoTest, StateAndRemovalTouchOnlyMatchingRows) {
  Poco::SharedPtr<CChannelsDbInfo> table = m_db->getChannelsInfo();
  auto a0 = makeChannel("a", 0, {{"X", "1"}, {"Y", "2"}});
  auto a1 = makeChannel("a", 1000, {{"X", "1"}});
  // Pasted unescaped into a quoted SQL list, this uid would end its own literal and name "c" as
  // well; the removal below must leave c0 in place.
  auto b0 = makeChannel("b'),('c", 0, {{"X", "1"}});
  auto c0 = makeChannel("c", 0, {{"X", "1"}});
  for (auto* channel : {&a0, &a1, &b0, &c0}) table->insert(*channel);
  const int errorsBefore = db_test::countLogLines("[Error]");

  table->modifyState("a", 0, 1);
  table->modifyState("a", 5, 4);       // No such range.
  table->modifyState("zz", 0, 4);      // No such file.
  // An empty set must delete nothing: all four channels are still read back.
  table->remove(std::set<std::string>());
  std::vector<CChannelsDbInfo::ChannelInfo> channels = readAll();
  ASSERT_EQ(4u, channels.size());
  EXPECT_EQ(1u, channels[0].state);
  // The other range of file "a" keeps its state, so the update matched on offset as well as uid.
  EXPECT_EQ(3u, channels[1].state);

  table->remove(std::set<std::string>{"b'),('c"});
  table->remove("a");
  channels = readAll();
  ASSERT_EQ(1u, channels.size());
  EXPECT_EQ("c", channels[0].fileUid);
  // Updates without a matching row and the empty removal do not count as errors.
  EXPECT_EQ(errorsBefore, db_test::countLogLines("[Error]"));
}

TEST_F(ChannelsDbInfoTest, FailedSelectLeavesVectorUnchanged) {
  {
    Poco::Data::Session raw = rawSession();
    raw << "DROP TABLE ChannelsDictionary", now;
  }
  const std::string line =
      "Exception when trying to select from ChannelsDictionary table. ";
  const int before = db_test::countLogLines(line);
  // Two default records tell an unchanged vector (2) from a cleared one (0).
  std::vector<CChannelsDbInfo::ChannelInfo> channels(2);
  m_db->getChannelsInfo()->extractAll(channels);
  EXPECT_EQ(2u, channels.size());
  EXPECT_EQ(before + 1, db_test::countLogLines(line));
}

}  // namespace
}  // namespace bv_transfers
