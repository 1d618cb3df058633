/*
 * Compares Md5CalculateFile with the md5sum command. The fixture writes a 3000-byte file; each
 * range case copies the same bytes into a file of their own and expects md5sum's digest of that
 * copy. Ranges that hold no bytes must give the fixed digest of empty input, and sources that
 * cannot be read must return false without touching the digest.
 */
#include "utils/hash_calculate.h"

#include <stdio.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "bvt-core/string_convert.h"
#include "bv-test-support/TempDir.h"

namespace bv_transfers {
namespace {

const char kMd5OfNothing[] = "d41d8cd98f00b204e9800998ecf8427e";

// Binary mode keeps the bytes as they are, and truncation lets one slice file be rewritten for
// each case with no old bytes left at its end.
void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The digest md5sum prints for the file at path (a temp path, no quoting
// needed).
std::string md5sumOf(const std::string& path) {
  const std::string command = "md5sum '" + path + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  // md5sum prints the 32 hex characters first and the file name after them, so reading 32 takes
  // the digest alone; a command that fails gives a shorter text.
  char hex[33] = {0};
  const size_t got = ::fread(hex, 1, 32, pipe);
  ::pclose(pipe);
  return std::string(hex, got);
}

std::wstring wide(const std::string& utf8) {
  std::wstring out;
  string_convert::StringToWstring(utf8, out);
  return out;
}

class Md5CalculateFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // 3000 bytes of every value: not a whole number of 1,024-byte reads.
    for (int i = 0; i < 3000; ++i) {
      // i * 7 alone would repeat every 256 bytes; i / 256 shifts each such block by one. Byte 0 is
      // 0 and byte 256 is (1792 + 1) & 0xFF = 1, so reading from the wrong block changes the
      // digest.
      content.push_back(static_cast<char>((i * 7 + i / 256) & 0xFF));
    }
    // The space and the accented letter put the UTF-8 conversion and the quoting in md5sumOf to
    // use.
    path = folder.path() + "/data \xC3\xA9.bin";
    writeFile(path, content);
  }

  bv_test_support::TempDir folder{"bv_utils_test"};
  std::string content;
  std::string path;
};

TEST_F(Md5CalculateFileTest, RangesMatchMd5sumOfTheSameBytes) {
  struct Case {
    uint64_t offset, length;
    size_t sliceBegin, sliceLength;
  };
  // The last two numbers are the bytes the digest should cover: {2500, 10000} is clipped to the
  // 500 bytes left of 3000.
  const Case cases[] = {
      {0, 0, 0, 3000},        // whole file
      {0, 1024, 0, 1024},     // first buffer exactly
      {0, 1, 0, 1},
      {1, 2047, 1, 2047},     // across two buffer boundaries
      {1500, 0, 1500, 1500},  // from the middle to the end
      {1000, 1100, 1000, 1100},
      {2500, 10000, 2500, 500},  // clipped at the end
      {0, 3000, 0, 3000},
      {2999, 0, 2999, 1},
  };
  const std::string slicePath = folder.path() + "/slice.bin";
  for (const Case& c : cases) {
    writeFile(slicePath, content.substr(c.sliceBegin, c.sliceLength));
    std::string digest;
    ASSERT_TRUE(hash_calculate::Md5CalculateFile(digest, wide(path), c.offset,
                                                 c.length))
        << c.offset << "+" << c.length;
    EXPECT_EQ(digest, md5sumOf(slicePath)) << c.offset << "+" << c.length;
  }
  EXPECT_EQ(md5sumOf(path).size(), 32u);
}

TEST_F(Md5CalculateFileTest, EmptyRangesGiveTheDigestOfNoBytes) {
  const std::string emptyPath = folder.path() + "/empty.bin";
  writeFile(emptyPath, "");
  // The constant is compared with md5sum's own output before the cases below rely on it.
  ASSERT_EQ(md5sumOf(emptyPath), kMd5OfNothing);

  struct Case {
    std::string file;
    uint64_t offset, length;
  };
  const Case cases[] = {
      {emptyPath, 0, 0},
      {emptyPath, 0, 100},
      {path, 3000, 0},  // offset at the end
      {path, 3000, 10},
  };
  for (const Case& c : cases) {
    std::string digest = "unchanged";
    EXPECT_TRUE(hash_calculate::Md5CalculateFile(digest, wide(c.file),
                                                 c.offset, c.length))
        << c.file << " " << c.offset;
    EXPECT_EQ(digest, kMd5OfNothing) << c.file << " " << c.offset;
  }
}

TEST_F(Md5CalculateFileTest, UnreadableSourcesFailAndLeaveTheDigest) {
  struct Case {
    std::string file;
    uint64_t offset, length;
  };
  const Case cases[] = {
      {folder.path() + "/missing.bin", 0, 0},
      {folder.path(), 0, 0},  // a folder opens but cannot be read
      {path, 3001, 0},        // offset past the end: the file shrank
      {path, 5000, 10},
  };
  for (const Case& c : cases) {
    // The preset text shows whether a failing call wrote to digest.
    std::string digest = "unchanged";
    EXPECT_FALSE(hash_calculate::Md5CalculateFile(digest, wide(c.file),
                                                  c.offset, c.length))
        << c.file << " " << c.offset;
    EXPECT_EQ(digest, "unchanged") << c.file << " " << c.offset;
  }
}

}  // namespace
}  // namespace bv_transfers
