#include "settings/JsonFile.h"

#include <sys/stat.h>

#include <string>

#include <Poco/File.h>
#include <gtest/gtest.h>

#include "bv-test-support/TempDir.h"

namespace brivane {
namespace {

using bv_test_support::TempDir;
using bv_test_support::readFile;
using bv_test_support::writeFile;

// A JSON object padded with blanks to exactly size bytes.
std::string jsonOfSize(std::string::size_type size) {
  const std::string head = "{\"a\": 1}";
  return head + std::string(size - head.size(), ' ');
}

TEST(JsonFileTest, ReadsFilesUpToTheLimitAndNoLarger) {
  TempDir dir("brivane-json");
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
  writeFile(dir.file("deep.json"), std::string(50000, '['));
  Poco::File(dir.file("folder.json")).createDirectory();
  ASSERT_EQ(mkfifo(dir.file("fifo.json").c_str(), 0600), 0);  // Must not hang.
  const char* const names[] = {"missing.json", "bad.json", "deep.json", "folder.json", "fifo.json"};
  for (const char* name : names) {
    Json::Value out;
    EXPECT_FALSE(readJsonFile(dir.file(name), out)) << name;
  }
}

TEST(JsonFileTest, WritesStyledTextAndLeavesNoTemporaryFile) {
  TempDir dir("brivane-json");
  const std::string path = dir.file("s.json");
  Json::Value value(Json::objectValue);
  value["window"]["width"] = 1400;
  ASSERT_TRUE(writeJsonFile(path, value));
  EXPECT_EQ(readFile(path), "{\n   \"window\" : {\n      \"width\" : 1400\n   }\n}\n");
  EXPECT_FALSE(Poco::File(path + ".tmp").exists());
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(JsonFileTest, AFailedWriteLeavesTheOldFileWhole) {
  TempDir dir("brivane-json");
  const std::string path = dir.file("s.json");
  writeFile(path, "{\"old\": true}\n");
  // The temporary file's name is taken by a folder: the write cannot start.
  Poco::File(path + ".tmp").createDirectory();
  Json::Value value(Json::objectValue);
  value["new"] = true;
  EXPECT_FALSE(writeJsonFile(path, value));
  EXPECT_EQ(readFile(path), "{\"old\": true}\n");
  // A target that is a folder: the rename fails and the temporary goes.
  Poco::File(path + ".tmp").remove();
  const std::string folder = dir.file("folder.json");
  Poco::File(folder + "/inner").createDirectories();
  EXPECT_FALSE(writeJsonFile(folder, value));
  EXPECT_FALSE(Poco::File(folder + ".tmp").exists());
}

}  // namespace
}  // namespace brivane
