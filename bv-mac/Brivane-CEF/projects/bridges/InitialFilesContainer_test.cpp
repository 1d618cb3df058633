/*
 * Checks that files from several hand-overs are delivered together, once and in order, while the
 * flags keep the values set last.
 */
#include "bridges/InitialFilesContainer.h"

#include <gtest/gtest.h>

namespace brivane {
namespace {

TEST(InitialFilesContainer, FilesAreTakenOnceAndFlagsKept) {
  // The container belongs to the process, so the flags set here stay set after the test.
  InitialFilesContainer& container = getInitialFilesContainer();
  EXPECT_EQ(&container, &getInitialFilesContainer());
  container.getFiles().push_back("/a");
  container.getFiles().push_back("/b");
  container.setComplete(true);
  container.setDefer(false);
  container.getFiles().push_back("/c");  // a later hand-over adds and sets the flags
  container.setComplete(false);
  container.setDefer(true);
  EXPECT_EQ((std::list<std::string>{"/a", "/b", "/c"}), container.takeFiles());
  EXPECT_TRUE(container.getFiles().empty());
  EXPECT_TRUE(container.takeFiles().empty()) << "a second start-up delivers nothing again";
  EXPECT_FALSE(container.isComplete());
  EXPECT_TRUE(container.isDefer());
}

}  // namespace
}  // namespace brivane
