/*
 * Checks the launcher's command line, executable lookup, environment filtering and folder modes
 * without needing a real browser. The command line is examined as a plain list of strings, while
 * the other tests work on files in a temporary folder, with a small shell script standing in for
 * the browser where a process must run.
 */
#include "src/browser/chromium_launcher.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "bv-test-support/TempDir.h"

namespace {

bool Has(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

// Needed for flags that must be absent whatever their value; Has finds only the exact string.
bool HasPrefix(const std::vector<std::string>& v, const std::string& p) {
  return std::any_of(v.begin(), v.end(), [&](const std::string& s) { return s.compare(0, p.size(), p) == 0; });
}

TEST(ChromiumLauncherTest, CommandLineUsesThePipeOnlyAndMapsSettings) {
  bv_cef::LaunchOptions o;
  o.executable = "/usr/lib/chromium/chromium";
  o.user_data_dir = "/tmp/profile";
  o.user_agent = "Agent/1";
  o.log_file = "/tmp/b.log";
  o.log_severity = LOGSEVERITY_WARNING;
  o.x = 10;
  o.y = 20;
  o.width = 800;
  o.height = 600;
  // Of these ten only "--headless=new" and "--lang=fr" may come through; the rest are refused
  // flags or lack the leading "--".
  o.passthrough = {"--headless=new", "--remote-debugging-port=9222", "--remote-debugging-address=0.0.0.0",
                   "--user-data-dir=/elsewhere", "--type=renderer", "--app=http://x", "positional", "--lang=fr",
                   "--no-sandbox", "--"};
  std::vector<std::string> argv = bv_cef::BrowserCommandLine(o);
  EXPECT_EQ(o.executable, argv[0]);
  EXPECT_TRUE(Has(argv, "--remote-debugging-pipe"));
  EXPECT_FALSE(HasPrefix(argv, "--remote-debugging-port"));
  EXPECT_FALSE(HasPrefix(argv, "--remote-debugging-address"));
  EXPECT_TRUE(Has(argv, "--user-data-dir=/tmp/profile"));
  // The launcher's own folder must be the one in force, not a second one given by the program.
  EXPECT_FALSE(Has(argv, "--user-data-dir=/elsewhere"));
  EXPECT_FALSE(HasPrefix(argv, "--type="));
  EXPECT_FALSE(Has(argv, "positional"));
  EXPECT_TRUE(Has(argv, "--lang=fr"));
  EXPECT_TRUE(Has(argv, "--headless=new"));
  EXPECT_TRUE(Has(argv, "--user-agent=Agent/1"));
  EXPECT_TRUE(Has(argv, "--log-file=/tmp/b.log"));
  EXPECT_TRUE(Has(argv, "--log-level=1"));
  EXPECT_TRUE(Has(argv, "--window-position=10,20"));
  EXPECT_TRUE(Has(argv, "--window-size=800,600"));
  // Only root goes without the sandbox, whatever the program was given.
  EXPECT_EQ(geteuid() == 0 ? 1 : 0, std::count(argv.begin(), argv.end(), "--no-sandbox"));
  // A bare "--" would make the flags after it plain arguments.
  EXPECT_FALSE(Has(argv, "--"));
  // "--headless=new" in the passthrough flags selects the plain address; without it, below, the
  // same address comes as an application window.
  EXPECT_EQ("about:blank", argv.back());

  o.passthrough.clear();
  o.log_file.clear();
  argv = bv_cef::BrowserCommandLine(o);
  EXPECT_EQ("--app=about:blank", argv.back());
  EXPECT_FALSE(HasPrefix(argv, "--enable-logging"));
}

TEST(ChromiumLauncherTest, FindsTheExecutableFromTheSettingOrNot) {
  bv_test_support::TempDir dir;
  std::string fake = dir.file("chromium");
  bv_test_support::writeFile(fake, "#!/bin/sh\n");
  EXPECT_EQ("", bv_cef::FindBrowserExecutable(fake));  // not executable
  chmod(fake.c_str(), 0755);
  EXPECT_EQ(fake, bv_cef::FindBrowserExecutable(fake));
  EXPECT_EQ("", bv_cef::FindBrowserExecutable(dir.file("missing")));
  // A folder usually has its execute bits set, so this passes only because the lookup asks for a
  // regular file.
  EXPECT_EQ("", bv_cef::FindBrowserExecutable(dir.path()));  // a folder
}

TEST(ChromiumLauncherTest, BrowserDoesNotInheritFlagsFromTheEnvironment) {
  // A wrapper script on PATH would add $CHROMIUM_FLAGS to the command line.
  bv_test_support::TempDir dir;
  std::string script = dir.file("chromium");
  std::string seen = dir.file("seen");
  // The script records the variable as its own process sees it, which shows what LaunchBrowser
  // really handed over.
  bv_test_support::writeFile(script, "#!/bin/sh\necho \"flags=$CHROMIUM_FLAGS\" > '" + seen + "'\n");
  chmod(script.c_str(), 0755);
  const char* before = getenv("CHROMIUM_FLAGS");
  // Copied because setenv may invalidate the pointer that getenv returned.
  std::string saved = before ? before : "";
  setenv("CHROMIUM_FLAGS", "--remote-debugging-port=9222", 1);
  bv_cef::LaunchedBrowser b;
  std::string error;
  bool started = bv_cef::LaunchBrowser({script}, &b, &error);
  // Restored before the first assertion, which could leave the test early and let the changed
  // variable reach later tests.
  if (before) {
    setenv("CHROMIUM_FLAGS", saved.c_str(), 1);
  } else {
    unsetenv("CHROMIUM_FLAGS");
  }
  ASSERT_TRUE(started) << error;
  int status = 0;
  // Waiting for the script to end ensures that its output file is complete before it is read.
  ASSERT_EQ(b.pid, waitpid(b.pid, &status, 0));
  close(b.read_fd);
  close(b.write_fd);
  // An unset variable expands to nothing in the shell, hence the bare "flags=".
  EXPECT_EQ("flags=\n", bv_test_support::readFile(seen));
}

TEST(ChromiumLauncherTest, ProfileFolderIsPrivate) {
  bv_test_support::TempDir dir;
  // Neither "a" nor "a/b" exists yet, so the parents have to be created as well.
  std::string profile = dir.file("a/b/Cache");
  ASSERT_TRUE(bv_cef::MakePrivateDirectory(profile));
  struct stat st;
  ASSERT_EQ(0, stat(profile.c_str(), &st));
  // The mask leaves out the file type bits that st_mode also holds.
  EXPECT_EQ(0700u, st.st_mode & 0777);
  chmod(profile.c_str(), 0755);
  ASSERT_TRUE(bv_cef::MakePrivateDirectory(profile));  // an existing one is tightened
  ASSERT_EQ(0, stat(profile.c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);
}

}  // namespace
