/*
 * Exercises the local file on real files in a temporary directory, from refused arguments to
 * offsets beyond 4 GiB. Content is prepared and checked through separate streams or system calls,
 * so the results do not rest on what the class itself reports. One object is often reopened within
 * a test, which also checks that Open and Close reset its state.
 */
#include "CFileMac.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "bv-test-support/TempDir.h"

namespace bv_transfers {
namespace {

class LocalFileTest : public ::testing::Test {
 protected:
  void writeFile(const std::string& path, const std::string& content) {
    // The temporary stream is closed at the end of this statement, so the content is in the file
    // before the caller goes on.
    std::ofstream(path, std::ios::binary) << content;
  }
  std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

  bv_test_support::TempDir dir{"porting_test"};
  std::unique_ptr<ILocalFile> file{ILocalFile::create()};
};

TEST_F(LocalFileTest, FactoryMakesMacFile) {
  ASSERT_NE(file, nullptr);
  EXPECT_NE(dynamic_cast<CFileMac*>(file.get()), nullptr);
}

TEST_F(LocalFileTest, OpenRefusesEmptyAndMissingPathsInBothModes) {
  EXPECT_FALSE(file->Open("", ILocalFile::kReadOnly));
  EXPECT_FALSE(file->Open("", ILocalFile::kReadWrite));
  const std::string missing = dir.file("missing");
  EXPECT_FALSE(file->Open(missing, ILocalFile::kReadOnly));
  EXPECT_FALSE(file->Open(missing, ILocalFile::kReadWrite));
  // Open treats every value but kReadOnly as read-write, so an odd mode such as 7 fails on the
  // missing file in the same way.
  EXPECT_FALSE(file->Open(missing, 7));
  EXPECT_FALSE(exists(missing));  // no mode creates a file
}

TEST_F(LocalFileTest, ReadOnlyModeReadsButDoesNotWrite) {
  const std::string path = dir.file("a");
  writeFile(path, "hello");
  ASSERT_TRUE(file->Open(path, ILocalFile::kReadOnly));
  // Refused by the writable flag before any system call is made.
  EXPECT_FALSE(file->WriteBuffer("xy", 2));
  char buf[16] = {};
  unsigned int read = 0;
  ASSERT_TRUE(file->ReadBuffer(buf, sizeof buf, read));
  EXPECT_EQ(std::string(buf, read), "hello");
  file->Close();
  EXPECT_EQ(readFile(path), "hello");
}

TEST_F(LocalFileTest, ReadWriteModeOverwritesInPlaceWithoutTruncating) {
  const std::string path = dir.file("a");
  writeFile(path, "0123456789");
  ASSERT_TRUE(file->Open(path, ILocalFile::kReadWrite));
  // The three bytes replace "345"; the other seven stay because Open does not truncate.
  ASSERT_TRUE(file->Seek(3));
  ASSERT_TRUE(file->WriteBuffer("abc", 3));
  file->Close();
  EXPECT_EQ(readFile(path), "012abc6789");
  // Closed objects can be opened again.
  ASSERT_TRUE(file->Open(path, 1));
  char buf[4] = {};
  unsigned int read = 0;
  // The position is back at 0 after reopening. Had it stayed at 6, where the write ended, this
  // would read "6789".
  ASSERT_TRUE(file->ReadBuffer(buf, 4, read));
  EXPECT_EQ(std::string(buf, read), "012a");
}

TEST_F(LocalFileTest, WriteBufferRefusesBadArguments) {
  const std::string path = dir.file("a");
  writeFile(path, "x");
  ASSERT_TRUE(file->Open(path, ILocalFile::kReadWrite));
  EXPECT_FALSE(file->WriteBuffer(nullptr, 3));
  EXPECT_FALSE(file->WriteBuffer("abc", 0));
  EXPECT_FALSE(file->WriteBuffer("abc", -1));
  file->Close();
  EXPECT_EQ(readFile(path), "x");
  EXPECT_FALSE(file->WriteBuffer("abc", 3));  // nothing open
}

TEST_F(LocalFileTest, WritesReachTheFileAtOnceAndReportTheirLoss) {
  const std::string path = dir.file("a");
  writeFile(path, "0123456789");
  ASSERT_TRUE(file->Open(path, ILocalFile::kReadWrite));
  ASSERT_TRUE(file->WriteBuffer("abc", 3));
  // Seen through another descriptor before any flush or close.
  EXPECT_EQ(readFile(path), "abc3456789");
  ASSERT_TRUE(file->Sync());
  file->Close();
  EXPECT_FALSE(file->Sync());  // nothing open

  // A write the device refuses fails at once: nothing waits in a buffer for
  // a close that cannot report it.
  if (::access("/dev/full", W_OK) == 0) {
    // This device fails writes as if the disk were full. The check is skipped where it does not
    // exist.
    ASSERT_TRUE(file->Open("/dev/full", ILocalFile::kReadWrite));
    EXPECT_FALSE(file->WriteBuffer("abc", 3));
    file->Close();
  }
}

TEST_F(LocalFileTest, ShortReadThenEndOfFile) {
  const std::string path = dir.file("a");
  writeFile(path, "abc");
  ASSERT_TRUE(file->Open(path, ILocalFile::kReadOnly));
  char buf[8];
  // A marker value: refused calls must leave the count alone.
  unsigned int read = 99;
  EXPECT_FALSE(file->ReadBuffer(nullptr, 8, read));
  EXPECT_FALSE(file->ReadBuffer(buf, 0, read));
  EXPECT_FALSE(file->ReadBuffer(buf, -4, read));
  EXPECT_EQ(read, 99u);
  ASSERT_TRUE(file->ReadBuffer(buf, sizeof buf, read));
  EXPECT_EQ(read, 3u);
  // The position is now 3, the end of the file, where pread returns 0. ReadBuffer reports that as
  // false, just like an error, and does not set the count to 0.
  read = 42;
  EXPECT_FALSE(file->ReadBuffer(buf, sizeof buf, read));  // at end of file
  EXPECT_EQ(read, 42u);
}

TEST_F(LocalFileTest, SeekRefusesWithoutFile) {
  EXPECT_FALSE(file->Seek(0));
  CFilePosix posix;
  EXPECT_FALSE(posix.Seek(0));
}

TEST_F(LocalFileTest, SeeksPastFourGibOnSparseFile) {
  const std::string path = dir.file("sparse");
  // 5 GiB is 5368709120, which does not fit in 32 bits.
  const long long kFive = 5LL << 30;
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // Extends the file without writing its bytes, so the test need not write 5 GiB of data.
  ASSERT_EQ(::ftruncate(fd, kFive), 0);
  ::close(fd);

  ASSERT_TRUE(file->Open(path, ILocalFile::kReadWrite));
  ASSERT_TRUE(file->Seek(kFive));
  ASSERT_TRUE(file->WriteBuffer("tail", 4));
  file->Close();

  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The write started exactly at the old end, so the file grows by its four bytes.
  EXPECT_EQ(st.st_size, kFive + 4);

  ASSERT_TRUE(file->Open(path, ILocalFile::kReadOnly));
  // Starts two bytes before the tail, so the read crosses from the hole into written data: 2 zero
  // bytes and 4 letters make 6, although 16 were asked for.
  ASSERT_TRUE(file->Seek(kFive - 2));
  char buf[16] = {};
  unsigned int read = 0;
  ASSERT_TRUE(file->ReadBuffer(buf, sizeof buf, read));
  ASSERT_EQ(read, 6u);
  // The explicit length keeps the leading zero bytes; without it the expected string would be
  // empty.
  EXPECT_EQ(std::string(buf, read), std::string("\0\0tail", 6));
  // The low 32 bits of the offset alone would land on the hole at 1 GiB.
  ASSERT_TRUE(file->Seek(kFive));
  ASSERT_TRUE(file->ReadBuffer(buf, 4, read));
  EXPECT_EQ(std::string(buf, read), "tail");
}

}  // namespace
}  // namespace bv_transfers
