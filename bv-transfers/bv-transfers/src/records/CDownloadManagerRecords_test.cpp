/*
 * Checks that a fresh download group record starts empty and that assigning either download record
 * carries its fields over. Sources are filled with values unlike the defaults, so a field left out
 * of an operator shows up as a mismatch. Both tests also check that the operator returns its own
 * left-hand side.
 */
#include "bv-transfers/CDownloadManager.h"

#include <gtest/gtest.h>

namespace bv_transfers {
namespace {

TEST(DownloadGroupState, DefaultsHaveEmptyFolder) {
  const CDownloadManager::GroupState s;
  EXPECT_EQ(0, s.status);
  EXPECT_TRUE(s.empty);
  EXPECT_EQ(0u, s.completedFiles);
  EXPECT_TRUE(s.downloadFolder.empty());
}

TEST(DownloadGroupState, AssignmentCopiesBaseAndFolder) {
  CDownloadManager::GroupState from;
  from.status = CTransferManagerBase::GROUP_STATUS_COMPLETED;
  from.groupId = 12;
  from.bucketId = "b";
  from.percentTransferred = 100.0f;
  from.completedFiles = 2;
  from.downloadFolder = L"/home/u/Downloads/\u00fcber";

  CDownloadManager::GroupState to;
  CDownloadManager::GroupState& result = (to = from);
  EXPECT_EQ(&to, &result);
  EXPECT_EQ(CTransferManagerBase::GROUP_STATUS_COMPLETED, to.status);
  EXPECT_EQ(12, to.groupId);
  EXPECT_EQ("b", to.bucketId);
  EXPECT_EQ(100.0f, to.percentTransferred);
  EXPECT_EQ(2u, to.completedFiles);
  EXPECT_EQ(from.downloadFolder, to.downloadFolder);
}

TEST(DownloadFileDetails, AssignmentCopiesEveryField) {
  CDownloadManager::FileDownloadDetails from;
  from.fileId = "id";
  from.path = L"sub/f.bin";
  // Needs more than 32 bits: cut to 32 bits, this size would become 0.
  from.size = 1ull << 40;
  from.modified = 1600000000000ull;
  from.md5Digest = "d41d8cd98f00b204e9800998ecf8427e";
  from.url = "https://dl.example.invalid/f";
  // Differs from modified by 360000, so a copy that mixed up the two would fail.
  from.expires = 1600000360000ull;

  CDownloadManager::FileDownloadDetails to{};
  CDownloadManager::FileDownloadDetails& result = (to = from);
  EXPECT_EQ(&to, &result);
  EXPECT_EQ("id", to.fileId);
  EXPECT_EQ(from.path, to.path);
  EXPECT_EQ(1ull << 40, to.size);
  EXPECT_EQ(1600000000000ull, to.modified);
  EXPECT_EQ(from.md5Digest, to.md5Digest);
  EXPECT_EQ(from.url, to.url);
  EXPECT_EQ(1600000360000ull, to.expires);
}

}  // namespace
}  // namespace bv_transfers
