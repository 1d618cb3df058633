/*
 * Exercises crash reporting end to end by letting a separate helper program crash. crashHelper
 * forks, executes the helper on the temporary app data folder and waits for it; the tests then
 * examine its wait status, the files in the reports folder and, in one case, the HTTP request that
 * reached a scripted peer. The signal handler waits up to ten seconds for the reporter before the
 * process dies, so the report is expected to be there when crashHelper returns. The last test
 * calls the argument check directly, without a crash.
 */
#include "platform/CrashReporter.h"

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <sstream>
#include <algorithm>
#include <cctype>

#include <gtest/gtest.h>

#include "bv-test-support/ScriptedPeer.h"
#include "bv-test-support/TempDir.h"

namespace brivane {
namespace {

using bv_test_support::ScriptedPeer;
using bv_test_support::TempDir;
using bv_test_support::readFile;
using bv_test_support::writeFile;

// The text after label up to the end of its line ("" when absent).
std::string field(const std::string& text, const std::string& label) {
  const size_t at = text.find(label);
  if (at == std::string::npos) return std::string();
  const size_t start = at + label.size();
  // Without a newline find gives npos, and npos - start is still at least the remaining length, so
  // substr runs to the end.
  return text.substr(start, text.find('\n', start) - start);
}

// Empty text fails, so a missing field cannot pass as all digits. The cast is needed because the
// ctype functions are undefined for negative char values other than EOF.
bool allOf(const std::string& text, int (*test)(int)) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [test](char c) { return test(static_cast<unsigned char>(c)) != 0; });
}

class CrashReporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    appData = dir.path() + "/";
    writeFile(appData + "bv_app.log", "[19-12-26 08:00:00:000] [1 main] [information] app started\n");
    writeFile(appData + "bv_transfers.log", "transfers line\n");
    writeFile(appData + "bv_transfers.log.0", "archived line\n");
    writeFile(appData + "cef_browser.log", "browser line\n");
  }

  // Runs the helper to its end; returns its wait status and its pid.
  int crashHelper(const std::string& url, pid_t* pid, const char* mode = nullptr) {
    *pid = ::fork();
    if (*pid == 0) {
      // Set after the fork, so the mode reaches this helper but not the test process or later
      // helpers.
      if (mode) ::setenv("BV_CRASH_HELPER_MODE", mode, 1);
      if (url.empty()) {
        ::execl(BV_CRASH_HELPER, BV_CRASH_HELPER, appData.c_str(), static_cast<char*>(nullptr));
      } else {
        ::execl(BV_CRASH_HELPER, BV_CRASH_HELPER, appData.c_str(), url.c_str(), static_cast<char*>(nullptr));
      }
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(*pid, &status, 0);
    return status;
  }

  // Lists every entry but the two dot names, so a leftover ".part" file would count too; a missing
  // folder gives an empty list.
  std::vector<std::string> reports() {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(crashReportsDir(appData).c_str())) {
      while (struct dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
      }
      ::closedir(d);
    }
    return names;
  }

  TempDir dir{"bvcrash"};
  std::string appData;
};

TEST_F(CrashReporterTest, SegfaultOnAWorkerThreadWritesAReportWithTheLogTailsAndDiesOfTheSignal) {
  pid_t pid = 0;
  const int status = crashHelper("", &pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(SIGSEGV, WTERMSIG(status));

  std::vector<std::string> names = reports();
  ASSERT_EQ(1u, names.size());
  // crash-<yyyymmdd>T<hhmmss>Z-<pid>.txt
  const std::string suffix = "Z-" + std::to_string(pid) + ".txt";
  // 6 characters for "crash-" and 8 + 1 + 6 = 15 for date, T and time, so the suffix starts at
  // index 21.
  ASSERT_EQ(6u + 15u + suffix.size(), names[0].size()) << names[0];
  EXPECT_EQ(0u, names[0].rfind("crash-", 0)) << names[0];
  EXPECT_TRUE(allOf(names[0].substr(6, 8), isdigit) && names[0][14] == 'T' && allOf(names[0].substr(15, 6), isdigit))
      << names[0];
  EXPECT_EQ(suffix, names[0].substr(21)) << names[0];
  const std::string report = readFile(crashReportsDir(appData) + names[0]);
  EXPECT_NE(std::string::npos, report.find("Signal: 11 ("));
  EXPECT_NE(std::string::npos, report.find("Process: " + std::to_string(pid) + "\n"));
  const std::string thread = field(report, "Thread: ");
  EXPECT_TRUE(allOf(thread, isdigit)) << thread;
  EXPECT_NE(std::to_string(pid), thread) << "the crash was on the worker thread";
  const std::string id = field(report, "Identifier: ");
  EXPECT_EQ(32u, id.size());
  EXPECT_TRUE(allOf(id, isxdigit) && std::none_of(id.begin(), id.end(), isupper)) << id;
  EXPECT_NE(std::string::npos, report.find("bv_app.log ---------------------------\n\n[19-12-26 08:00:00:000]"));
  EXPECT_NE(std::string::npos, report.find("transfers line"));
  EXPECT_NE(std::string::npos, report.find("archived line"));
  EXPECT_NE(std::string::npos, report.find("browser line"));

  // The reporter started with no fatal signal blocked and none of the
  // app's descriptors (the helper leaves one open without close-on-exec).
  // Start-up code of the libraries blocks SIGPIPE by itself.
  const std::string state = readFile(appData + "reporter-state.txt");
  // The mask is hexadecimal, with signal n at bit n - 1: SIGSEGV, 11 on Linux, is bit 10, or
  // 0x400.
  const unsigned long blocked = std::stoul(field(state, "SigBlk:"), nullptr, 16);
  for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) EXPECT_EQ(0ul, blocked & (1ul << (sig - 1))) << sig;
  std::istringstream fds(field(state, "fds:"));
  int count = 0;
  for (int fd; fds >> fd; ++count) EXPECT_LT(fd, 3) << state;
  // An empty list would pass the loop above without a single check.
  EXPECT_GT(count, 0) << state;
}

// Once a thread's stack is used up, a handler can run only on an alternate one, so a report here
// shows that the worker's signal stack was in use.
TEST_F(CrashReporterTest, StackOverflowOnAWorkerWithItsOwnSignalStackIsReported) {
  pid_t pid = 0;
  const int status = crashHelper("", &pid, "overflow");
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(SIGSEGV, WTERMSIG(status));
  std::vector<std::string> names = reports();
  ASSERT_EQ(1u, names.size());
  const std::string report = readFile(crashReportsDir(appData) + names[0]);
  EXPECT_NE(std::string::npos, report.find("Signal: 11 ("));
  EXPECT_NE(std::to_string(pid), field(report, "Thread: "));
}

// A second fault finds g_crashing already set and sleeps inside the handler, so the process should
// still be alive while the reporter for the first one works, and only one report should exist.
TEST_F(CrashReporterTest, SecondFaultWhileReportingWaitsForTheReport) {
  pid_t pid = 0;
  const int status = crashHelper("", &pid, "twice");
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(SIGSEGV, WTERMSIG(status));
  EXPECT_EQ(1u, reports().size());
  const std::string state = readFile(appData + "reporter-state.txt");
  EXPECT_EQ("alive", field(state, "crashed process during the report: ")) << state;
}

TEST_F(CrashReporterTest, ReportIsSentToTheConfiguredAddressOnly) {
  std::promise<std::string> body;
  std::future<std::string> arrived = body.get_future();
  ScriptedPeer peer([&body](ScriptedPeer::Connection& c) {
    std::string head = c.readHead();
    // Header names are case-insensitive, so the length is looked up in a lower-cased copy while
    // head keeps the original for the checks below.
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
    const std::string length = field(lower, "content-length: ");
    // field stops at the newline and leaves the carriage return, which is cut off before the digit
    // check; stoul stops at it by itself.
    const size_t size = allOf(length.substr(0, length.find('\r')), isdigit) ? std::stoul(length) : 0;
    std::string text = c.readBytes(size);
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    body.set_value(head + text);
  });
  pid_t pid = 0;
  crashHelper("http://127.0.0.1:" + std::to_string(peer.port()) + "/crash", &pid);
  // The limit turns a request that never arrives into a failed test, where a plain get() would
  // block.
  ASSERT_EQ(std::future_status::ready, arrived.wait_for(std::chrono::seconds(30)));
  const std::string request = arrived.get();
  EXPECT_EQ(0u, request.rfind("POST /crash HTTP/1.1\r\n", 0)) << request.substr(0, 80);
  EXPECT_NE(std::string::npos, request.find("Brivane crash report\n"));
  EXPECT_NE(std::string::npos, request.find("Process: " + std::to_string(pid) + "\n"));
  EXPECT_EQ(1u, reports().size());
}

TEST_F(CrashReporterTest, AddressOtherThanHttpIsNotUsedButTheReportIsKept) {
  const std::string target = dir.path() + "/leaked.txt";
  pid_t pid = 0;
  crashHelper("file://" + target, &pid);
  // The report is written before sending is tried, so a refused scheme does not cost the file.
  EXPECT_EQ(1u, reports().size());
  EXPECT_EQ("", readFile(target));
}

TEST(CrashReporter, OrdinaryArgumentsAreNotTheReporter) {
  const char* args[] = {"brivane", "--enable-logging", nullptr};
  int code = -1;
  EXPECT_FALSE(runCrashReporterIfAsked(2, const_cast<char**>(args), &code));
  EXPECT_EQ(-1, code);
  // The flag matches but there are 3 arguments, not 7, so the call claims the run and sets code 2
  // before any report is built.
  const char* wrong[] = {"brivane", "--bv-crash-reporter", "11", nullptr};
  EXPECT_TRUE(runCrashReporterIfAsked(3, const_cast<char**>(wrong), &code));
  EXPECT_EQ(2, code);
}

}  // namespace
}  // namespace brivane
