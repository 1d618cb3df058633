/*
 * Checks both halves of the download folder lookup: the parser, run on literal user-dirs texts
 * with no files involved, and the full lookup, run on real temporary folders. The full lookup
 * takes its file from XDG_CONFIG_HOME, so a scope guard sets that variable for a block and puts
 * the old value back afterwards. The blocks of the second test share their two folders and run in
 * order, because a file written in one is read again in the next.
 */
#include "platform/DownloadFolder.h"

#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "bv-test-support/TempDir.h"

namespace brivane {
namespace {

// Each row is a file text, a home folder and the expected result, where an empty result means that
// no line was usable. The accented name is split as \xA9\x63 because a hex escape takes in as many
// hex digits as follow, so a plain c after \xA9 would be read as part of it.
TEST(DownloadFolder, UserDirsEntryIsReadAsTheShellWould) {
  struct Case {
    const char* text;
    const char* home;
    const char* folder;
  } cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "/home/u", "/home/u/Downloads"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "/home/u/", "/home/u/Downloads"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/T\xC3\xA9l\xC3\xA9\x63harger\"", "/home/u", "/home/u/T\xC3\xA9l\xC3\xA9\x63harger"},
      {"XDG_DOWNLOAD_DIR=\"/data/in coming/\"\n", "/home/u", "/data/in coming"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/a \\\"b\\\" \\$c\"", "/home/u", "/home/u/a \"b\" $c"},
      {"  XDG_DOWNLOAD_DIR=\"$HOME/x\"  # mine\n", "/home/u", "/home/u/x"},
      // The last usable assignment wins; unusable ones are passed over.
      {"XDG_DOWNLOAD_DIR=\"$HOME/one\"\nXDG_DOWNLOAD_DIR=\"$HOME/two\"\n", "/home/u", "/home/u/two"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/one\"\nXDG_DOWNLOAD_DIR=\"relative\"\n", "/home/u", "/home/u/one"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\nXDG_DOWNLOAD_DIR=\"$HOME/Dl\"\nXDG_MUSIC_DIR=\"$HOME/M\"", "/home/u",
       "/home/u/Dl"},
      // Nothing usable.
      {"", "/home/u", ""},
      {"# XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "/home/u", ""},
      {"XDG_DOWNLOAD_DIR=$HOME/Downloads\n", "/home/u", ""},
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\n", "/home/u", ""},
      {"XDG_DOWNLOAD_DIR=\"$HOME/x\" rm -rf\n", "/home/u", ""},
      {"XDG_DOWNLOAD_DIR=\"Downloads\"\n", "/home/u", ""},
      {"XDG_DOWNLOAD_DIR=\"$HOMEDIR/x\"\n", "/home/u", ""},
      {"XDG_DOWNLOAD_DIRX=\"$HOME/x\"\n", "/home/u", ""},
      {"XDG_DOWNLOAD_DIR = \"$HOME/x\"\n", "/home/u", ""},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", "/home/u", ""},  // the home folder: no folder of its own
      {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", "/home/u", ""},
      {"XDG_DOWNLOAD_DIR=\"$HOME/x\"\n", "", ""},
      {"XDG_DOWNLOAD_DIR=\"/abs\"\n", "", "/abs"},
  };
  // The rows share one expectation, so the text and home are printed to tell which of them failed.
  for (const Case& c : cases) {
    EXPECT_EQ(c.folder, downloadFolderFromUserDirs(c.text, c.home)) << c.text << " with home " << c.home;
  }
}

// The environment belongs to the whole process, so a value left behind would leak into later
// tests. Restoring in the destructor also covers an ASSERT that leaves the test early.
class ScopedConfigHome {
 public:
  explicit ScopedConfigHome(const char* value) {
    const char* old = getenv("XDG_CONFIG_HOME");
    m_had = old != nullptr;
    // Copied because setenv or unsetenv may invalidate the pointer that getenv returned.
    if (m_had) m_old = old;
    if (value) {
      setenv("XDG_CONFIG_HOME", value, 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
  }
  ~ScopedConfigHome() {
    if (m_had) {
      setenv("XDG_CONFIG_HOME", m_old.c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
  }

 private:
  // Tells a variable that was unset from one that was set but empty, so that each is restored as
  // it was.
  bool m_had;
  std::string m_old;
};

TEST(DownloadFolder, FileUnderTheConfigFolderElseDownloadsInTheHomeFolder) {
  bv_test_support::TempDir home("brivane-home");
  bv_test_support::TempDir config("brivane-config");
  {
    // No file anywhere: the fall-back, whether or not it exists.
    ScopedConfigHome scope(config.path().c_str());
    EXPECT_EQ(home.path() + "/Downloads", getUserDownloadFolder(home.path()));
    bv_test_support::writeFile(config.file("user-dirs.dirs"), "XDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\n");
    EXPECT_EQ(home.path() + "/Incoming", getUserDownloadFolder(home.path()));
    // A relative value is dropped by the parser, so a file that exists but yields nothing leads to
    // the same fall-back as no file.
    bv_test_support::writeFile(config.file("user-dirs.dirs"), "XDG_DOWNLOAD_DIR=\"nonsense\"\n");
    EXPECT_EQ(home.path() + "/Downloads", getUserDownloadFolder(home.path()));
  }
  {
    // A relative XDG_CONFIG_HOME is ignored, as the format says.
    ScopedConfigHome scope("relative/config");
    // The write below needs this folder, so a failure ends the test here. The single quotes keep a
    // path with spaces in one piece.
    ASSERT_EQ(0, system(("mkdir -p '" + home.path() + "/.config'").c_str()));
    bv_test_support::writeFile(home.path() + "/.config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"/srv/drop\"\n");
    EXPECT_EQ("/srv/drop", getUserDownloadFolder(home.path()));
  }
  {
    ScopedConfigHome scope(nullptr);
    // With the variable unset, the file from the block above is found again. The trailing slash on
    // home must not change the path that is looked up.
    EXPECT_EQ("/srv/drop", getUserDownloadFolder(home.path() + "/"));
    // Without an absolute home there is neither a file to read nor a base for the fall-back, so
    // the result is empty rather than "/Downloads".
    EXPECT_EQ("", getUserDownloadFolder(""));
    EXPECT_EQ("", getUserDownloadFolder("relative/home"));
  }
}

}  // namespace
}  // namespace brivane
