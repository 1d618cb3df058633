/*
 * Checks the setting of file times on real files: without a path, on a file with a non-ASCII name
 * and on a missing file. Times are read back with stat, since the modifier itself reports just
 * success or failure.
 */
#include "CFileAttributesModifierMac.h"

#include <sys/stat.h>

#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "bv-test-support/TempDir.h"
#include "bvt-core/string_convert.h"

namespace bv_transfers {
namespace {

class FileTimesTest : public ::testing::Test {
 protected:
  bv_test_support::TempDir dir{"porting_test"};
  std::unique_ptr<IFileAttributesModifier> modifier{
      IFileAttributesModifier::create()};
};

TEST_F(FileTimesTest, WithoutPathNothingIsSet) {
  ASSERT_NE(modifier, nullptr);
  EXPECT_FALSE(modifier->SetModificationTime(1500));
  // Creation time is ignored, so this succeeds even without a path.
  EXPECT_TRUE(modifier->SetCreationTime(1500));
}

TEST_F(FileTimesTest, SetsAccessAndModificationTimeInWholeSeconds) {
  // Two-byte UTF-8 characters show that the path survives the conversion to wide text and back.
  const std::string path = dir.file("\xc3\xa9t\xc3\xa9.txt");  // "été.txt"
  std::ofstream(path) << "x";
  std::wstring wide;
  string_convert::StringToWstring(path, wide);
  ASSERT_TRUE(modifier->OpenFile(wide));
  struct {
    unsigned long long ms;
    // Milliseconds are cut, not rounded: 999 gives 0, not 1.
    time_t seconds;
  } cases[] = {{1500, 1}, {999, 0}, {1700000000123ULL, 1700000000}};
  for (const auto& c : cases) {
    ASSERT_TRUE(modifier->SetModificationTime(c.ms)) << c.ms;
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, c.seconds) << c.ms;
    EXPECT_EQ(st.st_atime, c.seconds) << c.ms;
  }
  EXPECT_TRUE(modifier->SetCreationTime(0));
  modifier->CloseFile();
}

TEST_F(FileTimesTest, MissingFileFails) {
  std::wstring wide;
  string_convert::StringToWstring(dir.file("missing"), wide);
  EXPECT_TRUE(modifier->OpenFile(wide));  // nothing is opened
  // utime is the first call to look for the file.
  EXPECT_FALSE(modifier->SetModificationTime(1500));
}

}  // namespace
}  // namespace bv_transfers
