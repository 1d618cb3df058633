/*
 * Checks how file requests are filtered and stored while no client handler exists. Each test sends
 * paths through the delegate and then reads the order of files and the two flags from the initial
 * files container. That container is shared by the whole process, so the fixture empties it around
 * every test.
 */
#include "app/BrivaneAppDelegate.h"

#include <gtest/gtest.h>

#include <fstream>

#include "bridges/InitialFilesContainer.h"
#include "bv-test-support/TempDir.h"

namespace brivane {
namespace {

// No client handler exists in this program: every hand-over waits in the
// initial files container.
class DelegateTest : public ::testing::Test {
 protected:
  // Taking the files and dropping the result is the way to empty the container; files left over
  // from another test would break the exact list comparisons.
  void SetUp() override { getInitialFilesContainer().takeFiles(); }
  void TearDown() override { getInitialFilesContainer().takeFiles(); }
  std::string touch(const std::string& name) {
    std::string path = dir.file(name);
    // The temporary stream closes at the end of this statement, so the file is on disk before its
    // path is returned.
    std::ofstream(path) << "x";
    return path;
  }
  // The fixture is built anew for each test, and so is the directory.
  bv_test_support::TempDir dir{"bv-delegate"};
};

TEST_F(DelegateTest, FilesBeforeThePageIsReadyWaitWithTheLastFlags) {
  std::string a = touch("a"), b = touch("b"), c = touch("c"), d = touch("d");
  BrivaneAppDelegate::openFiles({a, b, c});
  InitialFilesContainer& container = getInitialFilesContainer();
  EXPECT_EQ((std::list<std::string>{a, b, c}), container.getFiles());
  EXPECT_TRUE(container.isComplete());
  EXPECT_FALSE(container.isDefer());

  // The second request appends to the list but replaces both flags. Its page change does nothing
  // here, as there is no handler.
  BrivaneAppDelegate::handleServiceSend({d});
  EXPECT_EQ((std::list<std::string>{a, b, c, d}), container.getFiles());
  EXPECT_FALSE(container.isComplete());
  EXPECT_TRUE(container.isDefer());
}

TEST_F(DelegateTest, MissingAndUnparsablePathsAreDroppedSilently) {
  std::string a = touch("a"), b = touch("b");
  // The explicit length keeps the leading NUL character; without it the string would end there and
  // be empty. Both bad paths sit among good ones, so the test also shows that filtering goes on
  // past them.
  BrivaneAppDelegate::handleServiceShare({a, dir.file("missing"), b, std::string("\0x", 2)});
  InitialFilesContainer& container = getInitialFilesContainer();
  EXPECT_EQ((std::list<std::string>{a, b}), container.getFiles());
  EXPECT_TRUE(container.isComplete());
  EXPECT_TRUE(container.isDefer());
}

// Covers both ways to end up with nothing: a path that is filtered out, and an empty list that
// returns at once. Send would have set the opposite flags, so a change would show.
TEST_F(DelegateTest, NothingLeftLeavesTheFlagsAsTheyWere) {
  std::string a = touch("a");
  BrivaneAppDelegate::openFiles({a});
  BrivaneAppDelegate::handleServiceSend({dir.file("gone")});
  BrivaneAppDelegate::handleServiceSend({});
  InitialFilesContainer& container = getInitialFilesContainer();
  EXPECT_EQ((std::list<std::string>{a}), container.getFiles());
  EXPECT_TRUE(container.isComplete());
  EXPECT_FALSE(container.isDefer());
}

TEST_F(DelegateTest, CommandLineRequestsReachTheirHandlers) {
  std::string a = touch("a");
  ServiceRequest none;
  BrivaneAppDelegate::handleRequest(none);
  EXPECT_TRUE(getInitialFilesContainer().getFiles().empty());
  ServiceRequest share;
  share.kind = ServiceRequest::kShare;
  share.paths = {a};
  BrivaneAppDelegate::handleRequest(share);
  EXPECT_EQ((std::list<std::string>{a}), getInitialFilesContainer().getFiles());
  EXPECT_TRUE(getInitialFilesContainer().isDefer());
}

}  // namespace
}  // namespace brivane
