/*
 * Pins the starting values of the shared transfer records and the numbers behind their status and
 * error enumerators. A changed default or a reordered enumerator fails here first, before code
 * that relies on the number meets it.
 */
#include "bv-transfers/CTransferManagerBase.h"

#include <gtest/gtest.h>

namespace bv_transfers {
namespace {

TEST(TransferConfiguration, DefaultsFromConstructor) {
  const CTransferManagerBase::Configuration c;
  EXPECT_EQ(2u, c.maxConcurrentTransfers);
  // 50 * 1024 * 1024 = 52428800.
  EXPECT_EQ(52428800u, c.minMultipartSize);
  EXPECT_EQ(3u, c.maxTransferRetries);
  EXPECT_FALSE(c.verifyTransfers);
  EXPECT_TRUE(c.preventSleep);
  EXPECT_EQ(0u, c.throttleBytesPerSecond);
  // Spelled out as a literal, so changing the default service address means changing this line
  // too.
  EXPECT_EQ("https://api.brivane.com", c.restEndPoint);
}

TEST(TransferGroupState, DefaultsAreDefinedAndCopyable) {
  const CTransferManagerBase::GroupState s;
  EXPECT_EQ(CTransferManagerBase::GROUP_STATUS_NONE, s.status);
  EXPECT_EQ(transfer_defs::GROUP_ERROR_NONE, s.errorType);
  EXPECT_TRUE(s.bucketType.empty());
  EXPECT_TRUE(s.bucketId.empty());
  EXPECT_EQ(0u, s.bytesTransferred);
  EXPECT_EQ(0u, s.bytesTotal);
  EXPECT_EQ(0.0f, s.percentTransferred);
  EXPECT_EQ(0u, s.estimatedEta);
  EXPECT_TRUE(s.empty);
  EXPECT_FALSE(s.cancelled);
  EXPECT_EQ(0u, s.retryCounter);
  EXPECT_EQ(0u, s.completedFiles);
  // Left to the producer, but a fresh record must copy cleanly (UBSan
  // rejects loading an indeterminate bool).
  const CTransferManagerBase::GroupState copy = s;
  EXPECT_EQ(0, copy.groupId);
  EXPECT_EQ(0u, copy.bytesPerSecond);
  EXPECT_FALSE(copy.paused);
}

// The two enumerations number the same ideas differently: completed is 3 for a group but 1 for a
// file, and "none" is 0 for a group but 4 for a file. A value of one must not be cast to the
// other.
TEST(TransferStatus, NumberingOfGroupAndFileStatus) {
  EXPECT_EQ(0, CTransferManagerBase::GROUP_STATUS_NONE);
  EXPECT_EQ(1, CTransferManagerBase::GROUP_STATUS_TRANSFERRING);
  EXPECT_EQ(2, CTransferManagerBase::GROUP_STATUS_ERRORED);
  EXPECT_EQ(3, CTransferManagerBase::GROUP_STATUS_COMPLETED);
  EXPECT_EQ(4, CTransferManagerBase::GROUP_STATUS_PAUSED);
  EXPECT_EQ(0, CTransferManagerBase::FILE_STATUS_TRANSFERRING);
  EXPECT_EQ(1, CTransferManagerBase::FILE_STATUS_COMPLETED);
  EXPECT_EQ(2, CTransferManagerBase::FILE_STATUS_ERRORED);
  EXPECT_EQ(3, CTransferManagerBase::FILE_STATUS_PAUSED);
  EXPECT_EQ(4, CTransferManagerBase::FILE_STATUS_NONE);
  EXPECT_EQ(1, transfer_defs::GROUP_ERROR_BUCKET_EXPIRED);
}

}  // namespace
}  // namespace bv_transfers
