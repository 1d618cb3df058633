/*
 * Checks the size limit and the failures of readJsonFile, and that writeJsonFile replaces a file
 * completely or not at all. Each test works in its own temporary folder. The write tests look at
 * more than the result: they also check the file's mode, the old content and any stray names left
 * in the folder.
 */
#include "settings/JsonFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include <Poco/File.h>
#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "bv-test-support/TempDir.h"

namespace brivane {
namespace {

using bv_test_support::TempDir;
using testing_support::ScopedFileSizeLimit;
using bv_test_support::readFile;
using bv_test_support::writeFile;

// A JSON object padded with blanks to exactly size bytes.
std::string jsonOfSize(std::string::size_type size) {
  // The head is 8 bytes long, so size must be at least 8; the subtraction is unsigned and would
  // wrap below that. Blanks after the object are still valid JSON.
  const std::string head = "{\"a\": 1}";
  return head + std::string(size - head.size(), ' ');
}

TEST(JsonFileTest, ReadsFilesUpToTheLimitAndNoLarger) {
  TempDir dir("brivane-json");
  // 8 is the bare object, the next size is exactly the limit, and one byte more must be refused
  // although its text is valid.
  const struct {
    std::string::size_type size;
    bool read;
  } cases[] = {{8, true}, {kMaxJsonFileBytes, true}, {kMaxJsonFileBytes + 1, false}};
  for (const auto& c : cases) {
    const std::string path = dir.file("f.json");
    writeFile(path, jsonOfSize(c.size));
    Json::Value out;
    EXPECT_EQ(readJsonFile(path, out), c.read) << c.size;
    if (c.read) {
      EXPECT_EQ(out["a"].asInt(), 1);
    }
  }
}

TEST(JsonFileTest, WhatIsNotAJsonFileReadsAsFalse) {
  TempDir dir("brivane-json");
  writeFile(dir.file("bad.json"), "{\"a\": ");
  // Nesting this deep must end in false, not in an escaping exception or an exhausted stack.
  writeFile(dir.file("deep.json"), std::string(50000, '['));
  Poco::File(dir.file("folder.json")).createDirectory();
  // Opening a FIFO for reading normally waits for a writer, and none ever comes here.
  ASSERT_EQ(mkfifo(dir.file("fifo.json").c_str(), 0600), 0);  // Must not hang.
  const char* const names[] = {"missing.json", "bad.json", "deep.json", "folder.json", "fifo.json"};
  for (const char* name : names) {
    Json::Value out;
    EXPECT_FALSE(readJsonFile(dir.file(name), out)) << name;
  }
}

// Names in folder other than the given ones (left-over temporary files).
std::vector<std::string> otherEntries(const std::string& folder,
                                      const std::set<std::string>& expected) {
  std::vector<std::string> names;
  Poco::File(folder).list(names);
  std::vector<std::string> others;
  for (const std::string& name : names) {
    if (expected.count(name) == 0) others.push_back(name);
  }
  return others;
}

// Uses lstat so that a symbolic link is reported as a link and not as its target. The type bits
// are kept for S_ISREG; callers mask with 0777 for the permissions. A missing file gives 0.
mode_t fileMode(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

TEST(JsonFileTest, WritesStyledTextAndLeavesNoTemporaryFile) {
  TempDir dir("brivane-json");
  const std::string path = dir.file("s.json");
  Json::Value value(Json::objectValue);
  value["window"]["width"] = 1400;
  ASSERT_TRUE(writeJsonFile(path, value));
  EXPECT_EQ(readFile(path), "{\n   \"window\" : {\n      \"width\" : 1400\n   }\n}\n");
  EXPECT_TRUE(otherEntries(dir.path(), {"s.json"}).empty());
  EXPECT_EQ(fileMode(path) & 0777, 0600u);
}

TEST(JsonFileTest, WhatLiesAtAFixedTemporaryNameDoesNotMatter) {
  TempDir dir("brivane-json");
  const std::string path = dir.file("s.json");
  const std::string outside = dir.file("outside");
  writeFile(outside, "not yours\n");
  Json::Value value(Json::objectValue);
  value["a"] = 1;
  // A stale file open to all, a symbolic link elsewhere.
  writeFile(path + ".tmp", "stale\n");
  ASSERT_EQ(chmod((path + ".tmp").c_str(), 0644), 0);
  // The stale file must neither be used, which could pass its 0644 mode on to the result, nor be
  // changed.
  ASSERT_TRUE(writeJsonFile(path, value));
  EXPECT_EQ(fileMode(path) & 0777, 0600u);
  EXPECT_EQ(readFile(path + ".tmp"), "stale\n");
  unlink((path + ".tmp").c_str());
  // A writer that opened this fixed name would follow the link and overwrite the outside file,
  // which is read back at the end.
  ASSERT_EQ(symlink(outside.c_str(), (path + ".tmp").c_str()), 0);
  value["a"] = 2;
  ASSERT_TRUE(writeJsonFile(path, value));
  EXPECT_TRUE(S_ISREG(fileMode(path)));
  Json::Value out;
  ASSERT_TRUE(readJsonFile(path, out));
  EXPECT_EQ(out["a"].asInt(), 2);
  EXPECT_EQ(readFile(outside), "not yours\n");
}

TEST(JsonFileTest, AFailedWriteLeavesTheOldFileWhole) {
  TempDir dir("brivane-json");
  const std::string path = dir.file("s.json");
  writeFile(path, "{\"old\": true}\n");
  Json::Value value(Json::objectValue);
  value["new"] = std::string(1000, 'n');
  {
    // The styled text holds over 1000 characters, so a limit of 100 bytes is reached partway
    // through. The inner block ends the limit before the checks that follow.
    ScopedFileSizeLimit limit(100);  // The write stops midway.
    ASSERT_TRUE(limit.ok());
    EXPECT_FALSE(writeJsonFile(path, value));
  }
  EXPECT_EQ(readFile(path), "{\"old\": true}\n");
  // The partly written temporary file must be removed as well, not just kept from replacing the
  // target.
  EXPECT_TRUE(otherEntries(dir.path(), {"s.json"}).empty());
  // A target that is a folder: the rename fails and the temporary goes.
  const std::string folder = dir.file("folder.json");
  // Creates the target as a folder with another inside it; a regular file cannot be renamed over a
  // folder.
  Poco::File(folder + "/inner").createDirectories();
  EXPECT_FALSE(writeJsonFile(folder, value));
  EXPECT_TRUE(otherEntries(dir.path(), {"s.json", "folder.json"}).empty());
}

}  // namespace
}  // namespace brivane
