/*
 * Checks the permission bits against files of known modes. The parent makes the files, and a
 * forked child queries them and sends one byte per case back through a pipe. Both walk the same
 * table in the same order, so a byte's position tells which case it belongs to.
 */
#include "CFilePermissionsRetrieverMac.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

#include <gtest/gtest.h>

#include "bv-test-support/TempDir.h"

namespace brivane {
namespace {

using bv_test_support::TempDir;
using bv_test_support::writeFile;

const uid_t kNobody = 65534;

struct Case {
  const char* name;
  mode_t mode;  // 0: not created
  int expected;
};

// Root passes every access() check, so the cases run in a child that has
// become an ordinary user (the files belong to that user).
TEST(CFilePermissionsRetrieverMac, ReportsReadAndWriteBitsForAnUnprivilegedUser) {
  const Case cases[] = {
      {"read-only", 0444, IFilePermissionsRetriever::kReadable},
      {"read-write", 0644, IFilePermissionsRetriever::kReadable | IFilePermissionsRetriever::kWritable},
      {"write-only", 0200, IFilePermissionsRetriever::kWritable},
      {"no-access", 0000, 0},
      {"missing", 0, 0},
  };
  TempDir dir("bvperm");
  // The child's user must be able to pass through the folder, or each access call would fail on
  // the path and not on the file's own mode.
  ASSERT_EQ(0, ::chmod(dir.path().c_str(), 0755));
  const bool root = ::geteuid() == 0;
  for (const Case& c : cases) {
    if (c.mode == 0) continue;
    const std::string path = dir.file(c.name);
    writeFile(path, "x");
    ASSERT_EQ(0, ::chmod(path.c_str(), c.mode));
    if (root) {
      ASSERT_EQ(0, ::chown(path.c_str(), kNobody, kNobody));
    }
  }

  int fds[2];
  ASSERT_EQ(0, ::pipe(fds));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    // The group changes first: once setuid has given up root, setgid would be refused.
    if (root && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(3);
    std::unique_ptr<IFilePermissionsRetriever> retriever(createFilePermissionsRetriever());
    for (const Case& c : cases) {
      const char bits = static_cast<char>(retriever->getPermissions(dir.file(c.name)));
      // Exit codes 3 and 4 tell a failed change of user from a failed write. _exit also keeps the
      // child from running the clean-up that belongs to the parent.
      if (::write(fds[1], &bits, 1) != 1) ::_exit(4);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  for (const Case& c : cases) {
    char bits = -1;
    // The parent has closed its own write end, so if the child dies early this read returns 0 and
    // the test fails where it would otherwise hang.
    ASSERT_EQ(1, ::read(fds[0], &bits, 1)) << c.name;
    EXPECT_EQ(c.expected, bits) << c.name;
  }
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(CFilePermissionsRetrieverMac, ReadableFolderOfTheCallingUser) {
  TempDir dir("bvperm");
  std::unique_ptr<IFilePermissionsRetriever> retriever(createFilePermissionsRetriever());
  EXPECT_EQ(3, retriever->getPermissions(dir.path()));
  // access fails on an empty path, so neither bit is set.
  EXPECT_EQ(0, retriever->getPermissions(""));
}

}  // namespace
}  // namespace brivane
