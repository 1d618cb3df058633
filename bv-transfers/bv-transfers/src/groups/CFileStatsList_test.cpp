/*
 * Checks how CFileStatsList adds, finds, changes and collects file entries, with a small struct in
 * place of a real file. The tests fill a list through AddPending, move entries on with
 * SetTransfering or by writing their fields directly, and then look at what the finders, removers
 * and collectors give back. Where the cached total matters, a nonzero cachedTotal is planted
 * first, since only then can a reset to 0 be told from a call that left the value alone.
 */
#include "groups/CFileStatsList.h"

#include <gtest/gtest.h>

#include <string>

namespace bv_transfers {
namespace {

// A stand-in file: the list only keeps and compares pointers.
struct Dummy {
  int n;
};
typedef CFileStatsList<Dummy, CTransferManagerBase::FileStatus, CUploadManager,
                       CUploadManager::FileDesc>
    List;
typedef List::FilePtr Ptr;

CUploadManager::FileDesc desc(const std::string& uid) {
  CUploadManager::FileDesc d;
  d.uid = uid;
  d.fileUrl = L"file:///tmp/" + std::wstring(uid.begin(), uid.end());
  return d;
}

TEST(FileStatsListTest, ANewEntryIsPendingValidAndWithoutFile) {
  List list;
  list.cachedTotal = 7;
  list.AddPending(desc("a"), 10);
  EXPECT_EQ(0u, list.cachedTotal);
  List::iterator it = list.FindByFileId("a");
  ASSERT_NE(list.end(), it);
  EXPECT_TRUE(it->second.file.isNull());
  EXPECT_EQ(0u, it->second.bytesTransferred);
  EXPECT_EQ(10u, it->second.bytesTotal);
  EXPECT_EQ(0, it->second.status);
  EXPECT_TRUE(it->second.pending);
  EXPECT_TRUE(it->second.valid);
  EXPECT_FALSE(it->second.reinitialize);
  EXPECT_EQ(L"file:///tmp/a", it->second.desc.fileUrl);
}

TEST(FileStatsListTest, DuplicateIdsActOnTheFirstEntry) {
  List list;
  Ptr first = new Dummy{1};
  Ptr second = new Dummy{2};
  list.AddPending(desc("a"), 1, first);
  // Both calls add an entry, but the second file replaces the first one on entry one; entry two
  // keeps its size of 2 and has no file.
  list.AddPending(desc("a"), 2, second);
  ASSERT_EQ(2u, list.size());
  EXPECT_EQ(second.get(), list.GetFileWithId("a").get()) << "the file lands on the first entry";
  EXPECT_TRUE(std::next(list.begin())->second.file.isNull());
  EXPECT_EQ(1u, list.FindByFileId("a")->second.bytesTotal);
  list.Remove("a");
  ASSERT_EQ(1u, list.size());
  EXPECT_EQ(2u, list.begin()->second.bytesTotal) << "Remove erases the first only";
}

// Remove clears cachedTotal whether or not it erased anything. That costs at most a new summing,
// because CGroupBase::totalOf takes 0 as not yet computed.
TEST(FileStatsListTest, RemoveOfAnUnknownIdStillResetsTheTotal) {
  List list;
  list.AddPending(desc("a"), 1);
  list.cachedTotal = 5;
  list.Remove("zzz");
  EXPECT_EQ(1u, list.size());
  EXPECT_EQ(0u, list.cachedTotal);
}

TEST(FileStatsListTest, RemoveAllPendingKeepsStartedEntriesAndTheTotal) {
  struct Case {
    const char* name;
    std::vector<bool> pending;
    size_t left;
  };
  // The flags go to f0, f1 and so on by position. In the mixed case f0 and f2 are removed while f1
  // and f3 stay, so 2 are left; the other rows cover neighbours removed in a row and a removal at
  // the very end.
  const Case cases[] = {
      {"only the last pending", {false, false, true}, 2},
      {"none pending", {false, false}, 2},
      {"all pending", {true, true, true}, 0},
      {"mixed", {true, false, true, false}, 2},
      {"empty", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    List list;
    for (size_t i = 0; i < c.pending.size(); ++i) {
      list.AddPending(desc("f" + std::to_string(i)), 1);
      // AddPending starts an entry as pending, so the case's flag is written over it afterwards.
      list.FindByFileId("f" + std::to_string(i))->second.pending = c.pending[i];
    }
    list.cachedTotal = 9;
    list.RemoveAllPending();
    EXPECT_EQ(c.left, list.size());
    EXPECT_FALSE(list.isAnyPendingInList());
    EXPECT_EQ(9u, list.cachedTotal);
  }
}

TEST(FileStatsListTest, GetFirstPendingCopiesWithoutClearingTheMark) {
  List list;
  CUploadManager::FileDesc out = desc("before");
  // Starts non-null so that the null handed out further down shows as an overwrite.
  Ptr file = new Dummy{0};
  list.GetFirstPending(out, file);
  EXPECT_EQ("before", out.uid) << "nothing pending: outputs untouched";
  EXPECT_EQ(0, file->n);

  list.AddPending(desc("a"), 1);
  list.FindByFileId("a")->second.valid = false;
  list.GetFirstPending(out, file);
  EXPECT_EQ("a", out.uid) << "validity does not hide a pending entry";
  EXPECT_TRUE(file.isNull()) << "an entry without file hands out null";
  EXPECT_TRUE(list.FindByFileId("a")->second.pending);
  EXPECT_NE(list.end(), list.FindPending());
}

TEST(FileStatsListTest, CollectorsSkipEntriesWithoutFilesAndAppend) {
  List list;
  Ptr a = new Dummy{1}, b = new Dummy{2}, c = new Dummy{3}, d = new Dummy{4};
  list.AddPending(desc("pending"), 1, a);
  list.AddPending(desc("nofile"), 1);
  // Cleared by hand so that the missing file, not the pending flag, is what keeps this entry out
  // of the active lists below.
  list.FindByFileId("nofile")->second.pending = false;
  list.SetTransfering("nofile", Ptr());
  list.AddPending(desc("running"), 1, b);
  list.SetTransfering("running", b);
  list.AddPending(desc("errored"), 1, c);
  list.SetTransfering("errored", c);
  list.FindByFileId("errored")->second.status = CTransferManagerBase::FILE_STATUS_ERRORED;
  list.AddPending(desc("invalid"), 1, d);
  list.SetTransfering("invalid", d);
  list.FindByFileId("invalid")->second.valid = false;

  List::FileList all(1, Ptr(new Dummy{9}));
  list.GetAllFilePtrs(all);
  // One file was there already, and a, b, c and d follow: pending and invalid entries count here,
  // the one without a file does not.
  ASSERT_EQ(5u, all.size()) << "appended to what was there";
  List::FileList active, transferring;
  list.GetListOfActiveFilePtrs(active);
  list.GetListOfActiveTransferingFilePtrs(transferring);
  // a is still pending, d is invalid and "nofile" has no file, which leaves b and c. The errored c
  // counts as active but drops out of the transferring list.
  ASSERT_EQ(2u, active.size());
  EXPECT_EQ(b.get(), active.front().get());
  EXPECT_EQ(c.get(), active.back().get());
  ASSERT_EQ(1u, transferring.size());
  EXPECT_EQ(b.get(), transferring.front().get());
  EXPECT_EQ(list.FindByFileId("errored"), list.FindByFilePtr(c.get()));
  EXPECT_NE(list.end(), list.FindByFileId("nofile"));
}

TEST(FileStatsListTest, EmptyListHasNothingPendingOrInvalid) {
  List list;
  EXPECT_FALSE(list.isAnyInvalid());
  EXPECT_FALSE(list.isAnyPendingInList());
  EXPECT_TRUE(list.GetFileWithId("x").isNull());
  list.AddPending(desc("x"), 0);
  // A new entry starts out valid, so one has to be invalidated before isAnyInvalid can turn true.
  list.FindByFileId("x")->second.valid = false;
  EXPECT_TRUE(list.isAnyInvalid());
}

}  // namespace
}  // namespace bv_transfers
