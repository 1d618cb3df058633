/*
 * Checks how the home, app-data and resources folders are chosen, and how the app-data folder is
 * made and its mode set. The choice of home is tested twice: as a pure rule through
 * homeDirectoryFrom, and through the real environment with ScopedEnv. The tests that make folders
 * point HOME at a temporary folder and unset XDG_DATA_HOME before they ask for the path, since
 * getAppDataDirectory reads both variables at each call.
 */
#include "settings/AppPaths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <Poco/File.h>
#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "bv-test-support/TempDir.h"
#include "settings/SettingsPlatform.h"

namespace brivane {
namespace {

using testing_support::ScopedEnv;

// Permission bits only, following symbolic links. A path that cannot be examined gives 0, which
// matches none of the modes expected below.
mode_t modeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// The database entry counts only when HOME is unusable. "~" is not expanded: it does not start
// with a slash, so without a database entry the result is empty.
TEST(AppPathsTest, HomeComesFromHomeThenFromTheUserDatabase) {
  const struct {
    const char* home;
    const char* database;
    const char* expected;
  } cases[] = {
      {"/home/ann", "/home/db", "/home/ann"},
      {"", "/home/db", "/home/db"},
      {nullptr, "/home/db", "/home/db"},
      {"", nullptr, ""},
      {nullptr, nullptr, ""},
      // A relative HOME would put the files under the current folder.
      {"ann", "/home/db", "/home/db"},
      {"./home/ann", "/home/db", "/home/db"},
      {"~", nullptr, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(homeDirectoryFrom(c.home, c.database), c.expected)
        << (c.home ? c.home : "(unset)") << " " << (c.database ? c.database : "(none)");
  }
}

TEST(AppPathsTest, AnEmptyOrRelativeHomeIsTreatedAsUnset) {
  // The expected text is the real user's own entry, which differs between machines, so the test is
  // skipped where there is none.
  std::string database;
  if (!settings_platform::userDatabaseHome(database)) {
    GTEST_SKIP() << "user " << getuid() << " has no user-database entry naming a home folder";
  }
  ScopedEnv xdg("XDG_DATA_HOME", nullptr);
  for (const char* value : {"", "relative/home"}) {
    ScopedEnv home("HOME", value);
    EXPECT_EQ(getHomeDirectory(), database) << value;
    EXPECT_EQ(getHomeDirectoryPath(), database) << value;
    EXPECT_EQ(getAppDataDirectory(), database + "/.local/share/Brivane CEF/") << value;
  }
  {
    ScopedEnv home("HOME", nullptr);
    EXPECT_EQ(getHomeDirectory(), database);
  }
}

// Trailing slashes are dropped before the rest is added: "/data/ann//" becomes "/data/ann", then
// "/data/ann/Brivane CEF/". A HOME of "/" shrinks to the empty text and still gives
// "/.local/share/Brivane CEF/". An empty or relative XDG_DATA_HOME falls back to HOME.
TEST(AppPathsTest, AppDataFolderFollowsTheDataHomeRules) {
  const struct {
    const char* home;
    const char* xdg;
    const char* expected;
  } cases[] = {
      {"/home/ann", nullptr, "/home/ann/.local/share/Brivane CEF/"},
      {"/home/ann/", nullptr, "/home/ann/.local/share/Brivane CEF/"},
      {"/home/ann", "", "/home/ann/.local/share/Brivane CEF/"},
      {"/home/ann", "relative/data", "/home/ann/.local/share/Brivane CEF/"},
      {"/home/ann", "/data/ann", "/data/ann/Brivane CEF/"},
      {"/home/ann", "/data/ann//", "/data/ann/Brivane CEF/"},
      {"/", nullptr, "/.local/share/Brivane CEF/"},
  };
  for (const auto& c : cases) {
    ScopedEnv home("HOME", c.home);
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    EXPECT_EQ(getAppDataDirectory(), c.expected) << c.home << " " << (c.xdg ? c.xdg : "(unset)");
  }
}

TEST(AppPathsTest, AppDataFolderIsMadeWithMode0700) {
  bv_test_support::TempDir temp("brivane-home");
  ScopedEnv home("HOME", temp.path().c_str());
  ScopedEnv xdg("XDG_DATA_HOME", nullptr);
  const mode_t oldMask = umask(0);  // The mode must not hang on the umask.
  const std::string dir = getAppDataDirectory();
  std::string message;
  const bool made = createAppDataDirectory(dir, message);
  // Put back before the first ASSERT, which would leave the function on failure and keep the whole
  // process at umask 0.
  umask(oldMask);
  ASSERT_TRUE(made) << message;
  // The parents are missing at the start too, so they must get the same private mode as the folder
  // itself.
  for (const std::string& folder :
       {temp.path() + "/.local", temp.path() + "/.local/share", dir}) {
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0) << folder;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }
  // Made already: fine.
  EXPECT_TRUE(createAppDataDirectory(dir, message)) << message;
}

TEST(AppPathsTest, AnAppDataFolderThatExistsIsTightenedWhenItIsTheUsers) {
  bv_test_support::TempDir temp("brivane-home");
  ScopedEnv home("HOME", temp.path().c_str());
  ScopedEnv xdg("XDG_DATA_HOME", nullptr);
  const std::string dir = getAppDataDirectory();
  const std::string share = temp.path() + "/.local/share";
  Poco::File(dir).createDirectories();
  for (const std::string& folder : {temp.path() + "/.local", share, dir}) {
    // The mode is set explicitly because the one createDirectories gives depends on the umask.
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  }
  std::string message;
  ASSERT_TRUE(createAppDataDirectory(dir, message)) << message;
  EXPECT_EQ(modeOf(dir), 0700u);
  EXPECT_EQ(modeOf(share), 0755u);  // Shared with other programs: left alone.
  // Someone else's folder is not ours to change.
  if (geteuid() != 0) GTEST_SKIP() << "changing a folder's owner needs root";
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  // Root could still change this folder's mode, so an unchanged 0755 shows that ownership decides
  // and not whether chmod would succeed. The call still reports success, since the folder exists.
  ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
  ASSERT_TRUE(createAppDataDirectory(dir, message)) << message;
  EXPECT_EQ(modeOf(dir), 0755u);
}

TEST(AppPathsTest, NoHomeFolderOrAnUnmakeableFolderRefusesTheStart) {
  std::string message;
  EXPECT_FALSE(createAppDataDirectory("", message));
  EXPECT_NE(message.find("no home folder"), std::string::npos) << message;
  bv_test_support::TempDir temp("brivane-home");
  bv_test_support::writeFile(temp.file("file"), "x");
  message.clear();
  // A regular file stands where a parent folder is needed, so the folder cannot be made, whichever
  // user runs the test.
  EXPECT_FALSE(createAppDataDirectory(temp.file("file") + "/Brivane CEF/", message));
  EXPECT_NE(message.find("is not a folder"), std::string::npos) << message;
}

// "../Resources/" is resolved against the executable's folder: "/opt/brivane/bin/brivane" gives
// "/opt/brivane/bin/", then "/opt/brivane/Resources/". A relative executable path stays relative.
TEST(AppPathsTest, ResourcesLieBesideTheExecutablesFolder) {
  EXPECT_EQ(getResourcesRelativePath(), "../Resources");
  const struct {
    const char* exe;
    const char* expected;
  } cases[] = {
      {"/Applications/Brivane.app/Contents/MacOS/Brivane",
       "/Applications/Brivane.app/Contents/Resources/"},
      {"/opt/brivane/bin/brivane", "/opt/brivane/Resources/"},
      {"Brivane.app/Contents/MacOS/Brivane", "Brivane.app/Contents/Resources/"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolveResourcesDir(c.exe), c.expected) << c.exe;
}

}  // namespace
}  // namespace brivane
