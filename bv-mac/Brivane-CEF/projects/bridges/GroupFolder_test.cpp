/*
 * Checks that a summary, however odd, gives one folder directly inside the chosen one, and that
 * the name alone keeps to the rules for a single directory entry.
 */
#include "bridges/GroupFolder.h"

#include <string>

#include <gtest/gtest.h>

namespace brivane {
namespace {

TEST(GroupFolder, EverySummaryGivesOneFolderStrictlyInsideTheChosenOne) {
  const std::string longName(300, 'x');
  // Each character takes bytes 2k and 2k+1, so the limit of 255 falls on a second byte and the
  // name must end up 254 bytes long.
  std::string longUtf8;
  while (longUtf8.size() < 300) longUtf8 += "\xC3\xA9";  // 2-byte characters across the cut
  struct Case {
    std::string chosen;
    std::string summary;
    std::string folder;
  } cases[] = {
      {"/data/in", "Holiday photos", "/data/in/Holiday photos"},
      {"/data/in/", "Holiday photos", "/data/in/Holiday photos"},
      {"/data/in", "a/b", "/data/in/a b"},
      {"/data/in", "..", "/data/in/_"},
      {"/data/in", ".", "/data/in/_"},
      {"/data/in", "", "/data/in/_"},
      {"/data/in", "../..", "/data/in/.. .."},
      {"/data/in", "/", "/data/in/ "},
      {"/", "x", "/x"},
      {"/data/in", longName, "/data/in/" + std::string(kMaxGroupFolderNameBytes, 'x')},
      {"/data/in", longUtf8, "/data/in/" + longUtf8.substr(0, 254)},
  };
  for (const Case& c : cases) {
    std::string folder = "untouched";
    ASSERT_TRUE(groupFolderPath(c.chosen, c.summary, folder)) << c.summary;
    EXPECT_EQ(c.folder, folder) << c.summary;
  }
  // With no chosen folder there is nothing to be inside of: the call fails and the output keeps
  // its text.
  std::string folder = "untouched";
  EXPECT_FALSE(groupFolderPath("", "x", folder));
  EXPECT_EQ("untouched", folder);
}

TEST(GroupFolder, NameIsOneEntryOfAtMostTheLimit) {
  // The length 3 keeps the zero byte in the string; without it the text would end after "a".
  for (const std::string& summary : {std::string(".."), std::string(1000, '.'), std::string("a\0b", 3)}) {
    const std::string name = groupFolderName(summary);
    EXPECT_LE(name.size(), kMaxGroupFolderNameBytes);
    EXPECT_EQ(std::string::npos, name.find('/'));
    EXPECT_EQ(std::string::npos, name.find('\0'));
    EXPECT_NE("..", name);
    EXPECT_NE(".", name);
    EXPECT_FALSE(name.empty());
  }
}

}  // namespace
}  // namespace brivane
