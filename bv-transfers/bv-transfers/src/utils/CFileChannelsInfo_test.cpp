/*
 * Checks the channel list with three fake channels that do nothing but record setParent. Each test
 * gets a fresh fixture with a and c transferring and b paused, then changes or reads the list and
 * compares raw pointers, so both the order and the identity of the channels count. The reference
 * counts show when the list lets go of its channels.
 */
#include "utils/CFileChannelsInfo.h"

#include <gtest/gtest.h>

namespace bv_transfers {
namespace {

class FakeChannel : public ITransferChannel {
 public:
  void setMaxRetries(unsigned) override {}
  void setMaxTransferSpeed(unsigned) override {}
  int start() override { return 0; }
  void cancel() override {}
  void stop() override {}
  bool isStarted() override { return false; }
  void pause() override {}
  void resume() override {}
  bool isPaused() override { return false; }
  uint64_t getOffset() override { return 0; }
  ITransferFile* getParent() const override { return parent_; }
  void setParent(ITransferFile* parent) override {
    parent_ = parent;
    ++setParentCalls;
  }
  // Starts as a non-null marker so that a reset to null can be seen; it is only compared, never
  // dereferenced.
  ITransferFile* parent_ = reinterpret_cast<ITransferFile*>(this);
  int setParentCalls = 0;
};

typedef Poco::SharedPtr<FakeChannel> FakePtr;
typedef std::vector<const ITransferChannel*> Raw;

std::vector<const ITransferChannel*> raw(const CFileChannelsInfo::ChannelList& l) {
  std::vector<const ITransferChannel*> out;
  for (const auto& c : l) out.push_back(c.get());
  return out;
}

class FileChannelsInfoTest : public ::testing::Test {
 protected:
  FileChannelsInfoTest() {
    info.add(a, ITransferChannel::kTransferring);
    info.add(b, ITransferChannel::kPaused);
    info.add(c, ITransferChannel::kTransferring);
  }
  // Each pointer is the first owner of its fake, so the count is 1 until the constructor body adds
  // the channel to info.
  FakePtr a = new FakeChannel, b = new FakeChannel, c = new FakeChannel;
  CFileChannelsInfo info;
};

TEST_F(FileChannelsInfoTest, ListsKeepAddingOrderAndAppend) {
  CFileChannelsInfo::ChannelList all;
  // b is put in beforehand to show that getAll appends: the result is b, then a, b, c, with b
  // twice.
  all.push_back(b);
  info.getAll(all);
  EXPECT_EQ(raw(all), (Raw{b.get(), a.get(), b.get(), c.get()}));

  CFileChannelsInfo::ChannelList transferring;
  info.getAllWithState(transferring, ITransferChannel::kTransferring);
  EXPECT_EQ(raw(transferring), (Raw{a.get(), c.get()}));

  CFileChannelsInfo::ChannelList stopped;
  info.getAllWithState(stopped, ITransferChannel::kStopped);
  EXPECT_TRUE(stopped.empty());
}

TEST_F(FileChannelsInfoTest, SetStateChangesOnlyTheMatchingChannel) {
  info.setState(c.get(), ITransferChannel::kCompleted);
  // Can live on the stack because setState takes a raw pointer and only compares it, never owning
  // it.
  FakeChannel stranger;
  info.setState(&stranger, ITransferChannel::kFailed);  // No match.

  CFileChannelsInfo::ChannelList list;
  info.getAllWithState(list, ITransferChannel::kCompleted);
  EXPECT_EQ(raw(list), (Raw{c.get()}));
  list.clear();
  info.getAllWithState(list, ITransferChannel::kTransferring);
  EXPECT_EQ(raw(list), (Raw{a.get()}));
  list.clear();
  info.getAllWithState(list, ITransferChannel::kFailed);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(info.size(), 3u);
}

TEST_F(FileChannelsInfoTest, GetStateReadsTheMatchingChannelOnly) {
  info.setState(c.get(), ITransferChannel::kCompleted);
  ITransferChannel::State state = ITransferChannel::kStopped;
  EXPECT_TRUE(info.getState(c.get(), state));
  EXPECT_EQ(state, ITransferChannel::kCompleted);
  EXPECT_TRUE(info.getState(a.get(), state));
  EXPECT_EQ(state, ITransferChannel::kTransferring);
  FakeChannel stranger;
  // Set back from kTransferring, so the last check would notice a write made by the failed lookup.
  state = ITransferChannel::kStopped;
  EXPECT_FALSE(info.getState(&stranger, state));
  EXPECT_EQ(state, ITransferChannel::kStopped);
}

TEST_F(FileChannelsInfoTest, ClearDropsTheReferences) {
  EXPECT_FALSE(info.empty());
  // One reference is the fixture's and one the list's; clear drops only the latter, which leaves
  // 1.
  EXPECT_EQ(a.referenceCount(), 2);
  info.clear();
  EXPECT_TRUE(info.empty());
  EXPECT_EQ(info.size(), 0u);
  EXPECT_EQ(a.referenceCount(), 1);
}

TEST_F(FileChannelsInfoTest, ResetParentDetachesEveryChannelOnce) {
  file_channels_info_helpers::resetParentForEachChannelInList(info);
  for (const FakePtr& ch : {a, b, c}) {
    EXPECT_EQ(ch->parent_, nullptr);
    // Exactly 1 shows that no channel was skipped or detached twice.
    EXPECT_EQ(ch->setParentCalls, 1);
  }
  // Detaching leaves the entries in place; only clear removes them.
  EXPECT_EQ(info.size(), 3u);
}

}  // namespace
}  // namespace bv_transfers
