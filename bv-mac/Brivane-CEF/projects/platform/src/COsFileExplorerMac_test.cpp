// Opening folders and URLs through GIO, recorded by a desktop handler of
// the test's own: the XDG data and config folders point into a temporary
// home, where one desktop entry claims http, https, folders and also the
// schemes that must never be opened, so that a URL wrongly let through
// would be recorded.
#include "COsFileExplorerMac.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "bv-test-support/TempDir.h"
#include "platform/FileUrl.h"

namespace brivane {
namespace {

using bv_test_support::TempDir;
using bv_test_support::writeFile;

const char* const kClaimed[] = {"x-scheme-handler/http", "x-scheme-handler/https", "inode/directory",
                                "x-scheme-handler/file", "x-scheme-handler/javascript",
                                "x-scheme-handler/brivane-x", "x-scheme-handler/mailto", "text/plain"};

// Set up before main: GIO reads the XDG variables once.
class DesktopHome {
 public:
  DesktopHome() : m_home("bvxdg") {
    const std::string& home = m_home.path();
    ::mkdir((home + "/data").c_str(), 0700);
    ::mkdir((home + "/data/applications").c_str(), 0700);
    ::mkdir((home + "/config").c_str(), 0700);
    m_fifo = home + "/opened.fifo";
    ::mkfifo(m_fifo.c_str(), 0600);
    // Keep a reader open, so that the handler's write never blocks, and
    // keep our own writer too, so that the reader sees no end of file.
    m_reader = ::open(m_fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    m_keepOpen = ::open(m_fifo.c_str(), O_WRONLY | O_CLOEXEC);
    const std::string script = home + "/handler.sh";
    writeFile(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" + m_fifo + "'\n");
    ::chmod(script.c_str(), 0700);
    std::string mime;
    for (const char* type : kClaimed) mime += std::string(type) + ";";
    writeFile(home + "/data/applications/bv-test-handler.desktop",
              "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + script + " %u\nMimeType=" + mime +
                  "\nNoDisplay=true\n");
    std::string defaults = "[Default Applications]\n";
    for (const char* type : kClaimed) defaults += std::string(type) + "=bv-test-handler.desktop\n";
    writeFile(home + "/config/mimeapps.list", defaults);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (home + "/no-system-data").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (home + "/no-system-config").c_str(), 1);
    ::setenv("XDG_CURRENT_DESKTOP", "", 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("DISPLAY");
  }

  // The next line a launched handler wrote, or "" after the time limit.
  std::string nextOpened(int timeoutMs = 20000) {
    std::string line;
    while (true) {
      size_t newline = m_pending.find('\n');
      if (newline != std::string::npos) {
        line = m_pending.substr(0, newline);
        m_pending.erase(0, newline + 1);
        return line;
      }
      struct pollfd p = {m_reader, POLLIN, 0};
      if (::poll(&p, 1, timeoutMs) <= 0) return std::string();
      char buffer[1024];
      const ssize_t n = ::read(m_reader, buffer, sizeof(buffer));
      if (n > 0) m_pending.append(buffer, static_cast<size_t>(n));
    }
  }

  std::string path() const { return m_home.path(); }

 private:
  TempDir m_home;
  std::string m_fifo;
  std::string m_pending;
  int m_reader = -1;
  int m_keepOpen = -1;
};

DesktopHome* g_home = nullptr;

TEST(OsFileExplorer, HttpAndHttpsUrlsReachTheDefaultHandlerUnchanged) {
  std::unique_ptr<IOsFileExplorer> explorer(createOsFileExplorer());
  ASSERT_TRUE(explorer->openURL("https://example.com/s/abc?lang=en#top"));
  EXPECT_EQ("https://example.com/s/abc?lang=en#top", g_home->nextOpened());
  ASSERT_TRUE(explorer->openURL("http://example.com/"));
  EXPECT_EQ("http://example.com/", g_home->nextOpened());
}

TEST(OsFileExplorer, OtherSchemesAndNonUrlsAreRefusedAndNeverReachAHandler) {
  std::unique_ptr<IOsFileExplorer> explorer(createOsFileExplorer());
  const char* refused[] = {"file:///etc/passwd", "FILE:///etc/passwd", "javascript:alert(1)",
                           "brivane-x://do/it", "mailto:a@example.com", "/etc/passwd",
                           "https://exa mple.com/", "", "http://"};
  for (const char* url : refused) EXPECT_FALSE(explorer->openURL(url)) << url;
  // A handler wrongly started above would have written before this one.
  ASSERT_TRUE(explorer->openURL("https://example.com/after"));
  EXPECT_EQ("https://example.com/after", g_home->nextOpened());
}

TEST(OsFileExplorer, FolderOpensAsItsFileUriAndFilesOrMissingPathsAreRefused) {
  TempDir folder("bvopen folder");
  std::unique_ptr<IOsFileExplorer> explorer(createOsFileExplorer());
  ASSERT_TRUE(explorer->openFolder(folder.path()));
  // GIO hands a handler a local file's path in place of its file URI.
  std::string opened = g_home->nextOpened();
  if (opened.rfind("file://", 0) == 0) fileUrlToPath(opened, opened);
  if (opened.size() > 1 && opened.back() == '/') opened.pop_back();
  EXPECT_EQ(folder.path(), opened);

  writeFile(folder.file("script.sh"), "#!/bin/sh\n");
  EXPECT_FALSE(explorer->openFolder(folder.file("script.sh")));
  EXPECT_FALSE(explorer->openFolder(folder.file("missing")));
  EXPECT_FALSE(explorer->openFolder(""));
  ASSERT_TRUE(explorer->openURL("https://example.com/end"));
  EXPECT_EQ("https://example.com/end", g_home->nextOpened());
}

TEST(OsFileExplorer, OurDesktopEntryIsNoHandlerOfFoldersOrOfEveryFile) {
  // Claiming folders would let the desktop pick us as the folder opener,
  // and openFolder would start ourselves; claiming octet-stream, the opener
  // of every unknown file.
  std::istringstream entry(bv_test_support::readFile(BV_DESKTOP_ENTRY));
  bool named = false;
  for (std::string line; std::getline(entry, line);) {
    named = named || line == "Name=Brivane";
    if (line.rfind("MimeType=", 0) != 0) continue;
    EXPECT_EQ(std::string::npos, line.find("inode/directory")) << line;
    EXPECT_EQ(std::string::npos, line.find("application/octet-stream")) << line;
  }
  EXPECT_TRUE(named) << "not our desktop entry: " << BV_DESKTOP_ENTRY;
}

}  // namespace
}  // namespace brivane

int main(int argc, char** argv) {
  brivane::g_home = new brivane::DesktopHome();
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  delete brivane::g_home;
  return result;
}
