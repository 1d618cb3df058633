/*
 * Checks the defaults of the upload records, their assignment operators and their delivery through
 * the callback interface. The assignment tests fill a source with values unlike the defaults,
 * assign it and compare field by field. The callback test then relies on the same assignment,
 * since its recorder stores what it receives by assigning it to its own members.
 */
#include "bv-transfers/CUploadManager.h"

#include <gtest/gtest.h>

namespace bv_transfers {
namespace {

TEST(UploadConfiguration, BaseDefaultsPlusProgressInterval) {
  const CUploadManager::Configuration c;
  EXPECT_EQ(2u, c.maxConcurrentTransfers);
  EXPECT_EQ(52428800u, c.minMultipartSize);
  EXPECT_EQ(3u, c.maxTransferRetries);
  EXPECT_FALSE(c.verifyTransfers);
  EXPECT_TRUE(c.preventSleep);
  EXPECT_EQ(0u, c.throttleBytesPerSecond);
  // Compared with a fresh base configuration instead of a literal, so this test holds when the
  // base address changes.
  EXPECT_EQ(CTransferManagerBase::Configuration().restEndPoint, c.restEndPoint);
  EXPECT_EQ(300000u, c.serverTransferProgressInterval);
}

TEST(UploadGroupState, Defaults) {
  const CUploadManager::GroupState s;
  EXPECT_EQ(0, s.status);
  EXPECT_EQ(0, s.errorType);
  EXPECT_TRUE(s.empty);
  EXPECT_FALSE(s.cancelled);
  EXPECT_EQ(0u, s.retryCounter);
  EXPECT_EQ(0u, s.completedFiles);
  EXPECT_FALSE(s.marked);
}

// The flags are set to the opposite of their defaults (empty false, paused, cancelled and marked
// true), so a flag that is not copied keeps its default and fails below.
TEST(UploadGroupState, AssignmentCopiesBaseAndMark) {
  CUploadManager::GroupState from;
  from.status = CTransferManagerBase::GROUP_STATUS_PAUSED;
  from.errorType = transfer_defs::GROUP_ERROR_BUCKET_EXPIRED;
  from.bucketType = "send";
  // Negative, so the sign of a group id has to survive the copy.
  from.groupId = -7;
  from.bucketId = "b1";
  from.bytesTransferred = 5;
  from.bytesTotal = 10;
  from.bytesPerSecond = 3;
  // 50 has an exact float representation, which is why a plain equality check is enough below.
  from.percentTransferred = 50.0f;
  from.estimatedEta = 1700000000000ull;
  from.empty = false;
  from.paused = true;
  from.cancelled = true;
  from.retryCounter = 4;
  from.marked = true;

  CUploadManager::GroupState to;
  CUploadManager::GroupState& result = (to = from);
  EXPECT_EQ(&to, &result);
  EXPECT_EQ(CTransferManagerBase::GROUP_STATUS_PAUSED, to.status);
  EXPECT_EQ(transfer_defs::GROUP_ERROR_BUCKET_EXPIRED, to.errorType);
  EXPECT_EQ("send", to.bucketType);
  EXPECT_EQ(-7, to.groupId);
  EXPECT_EQ("b1", to.bucketId);
  EXPECT_EQ(5u, to.bytesTransferred);
  EXPECT_EQ(10u, to.bytesTotal);
  EXPECT_EQ(3u, to.bytesPerSecond);
  EXPECT_EQ(50.0f, to.percentTransferred);
  EXPECT_EQ(1700000000000ull, to.estimatedEta);
  EXPECT_FALSE(to.empty);
  EXPECT_TRUE(to.paused);
  EXPECT_TRUE(to.cancelled);
  EXPECT_EQ(4u, to.retryCounter);
  EXPECT_TRUE(to.marked);
}

TEST(UploadFileDesc, AssignmentCopiesHeadersInOrder) {
  CUploadManager::FileDesc from;
  from.uid = "u1";
  from.fileUrl = L"file:///tmp/d\u00e9j\u00e0.txt";
  from.uploadUrl = "https://up.example.invalid/p";
  // Deliberately not in alphabetical order: a container that sorts by name would put x-a first and
  // fail the checks at the end.
  from.headers = {{"x-b", "2"}, {"x-a", "1"}};

  CUploadManager::FileDesc to;
  // Three old entries against two new ones: appending would leave five and overwriting in place
  // three, so a size of 2 proves that the old list is replaced.
  to.headers = {{"stale", "0"}, {"stale", "1"}, {"stale", "2"}};
  CUploadManager::FileDesc& result = (to = from);
  EXPECT_EQ(&to, &result);
  EXPECT_EQ("u1", to.uid);
  EXPECT_EQ(from.fileUrl, to.fileUrl);
  EXPECT_EQ(from.uploadUrl, to.uploadUrl);
  ASSERT_EQ(2u, to.headers.size());
  EXPECT_EQ(std::make_pair(std::string("x-b"), std::string("2")), to.headers[0]);
  EXPECT_EQ(std::make_pair(std::string("x-a"), std::string("1")), to.headers[1]);
}

// Keeps its own copy of the last record of each kind, because the callbacks receive references and
// the recorder should not depend on how long the caller's record lives.
struct RecordingCallback : CUploadManager::ICallback {
  void onGroupStateChanged(const CUploadManager::GroupState& state) override {
    group = state;
  }
  void onFileStateChanged(const CTransferManagerBase::FileState& state) override {
    file = state;
  }
  CUploadManager::GroupState group;
  // The braces give the record defined values before the first callback.
  CTransferManagerBase::FileState file{};
};

TEST(UploadCallback, ReceivesCopiesOfTheRecords) {
  RecordingCallback recorder;
  // Called through the interface pointer, so the overrides are reached by virtual dispatch.
  CUploadManager::ICallback* cb = &recorder;
  CUploadManager::GroupState g;
  g.groupId = 3;
  g.marked = true;
  cb->onGroupStateChanged(g);
  CTransferManagerBase::FileState f{};
  f.fileId = "f";
  cb->onFileStateChanged(f);
  EXPECT_EQ(3, recorder.group.groupId);
  EXPECT_TRUE(recorder.group.marked);
  EXPECT_EQ("f", recorder.file.fileId);
}

}  // namespace
}  // namespace bv_transfers
