#ifndef BV_TEST_SUPPORT_LIBRARY_TEST_ENVIRONMENT_H_
#define BV_TEST_SUPPORT_LIBRARY_TEST_ENVIRONMENT_H_

// Header-only, for test programs that link libbv-transfers: points the
// library's files folder (and so its log) at a fresh temporary folder
// before any test runs, and sets the network inactivity limit.
// The log's path is fixed by the first line a process writes, so a test
// never points the files folder elsewhere for the log's sake, and counts
// lines from its own start (LogSince), never from the start of the file:
// a whole test program then also runs in one process, shuffled and
// repeated. The limit
// is generous, so that successful exchanges through a proxy or TLS never
// hit it under sanitizers and a loaded ctest -j; tests of silence shorten
// it for their own run with ScopedInactivityLimit.
//
//   BV_LIBRARY_TEST_ENVIRONMENT(bv_test_support::kTestInactivityMs);  // once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bv-test-support/TempDir.h"
#include "bv-transfers/CBvTransfersGlobalConfig.h"
#include "bvt-core/string_convert.h"
#include "log/CLogger.h"

namespace bv_test_support {

const long kTestInactivityMs = 3000;

// Sets the network inactivity limit for one scope; the previous one comes
// back at its end.
class ScopedInactivityLimit {
 public:
  explicit ScopedInactivityLimit(long ms)
      : m_previous(bv_transfers::CBvTransfersGlobalConfig::getInstance()->getNetworkInactivityTimeoutMs()) {
    bv_transfers::CBvTransfersGlobalConfig::getInstance()->setNetworkInactivityTimeoutMs(ms);
  }
  ~ScopedInactivityLimit() {
    bv_transfers::CBvTransfersGlobalConfig::getInstance()->setNetworkInactivityTimeoutMs(m_previous);
  }
  ScopedInactivityLimit(const ScopedInactivityLimit&) = delete;
  ScopedInactivityLimit& operator=(const ScopedInactivityLimit&) = delete;

 private:
  long m_previous;
};

// Sets the extra CA file (the library's TLS trust besides the system's) for
// one scope; none at its end.
class ScopedExtraCaFile {
 public:
  explicit ScopedExtraCaFile(const std::string& path) {
    bv_transfers::CBvTransfersGlobalConfig::getInstance()->setExtraCaFile(path);
  }
  ~ScopedExtraCaFile() { bv_transfers::CBvTransfersGlobalConfig::getInstance()->setExtraCaFile(""); }
  ScopedExtraCaFile(const ScopedExtraCaFile&) = delete;
  ScopedExtraCaFile& operator=(const ScopedExtraCaFile&) = delete;
};

class LogSince;

class LibraryTestEnvironment : public ::testing::Environment {
 public:
  // subfolder, when given, is a not yet existing folder below the temporary
  // one that becomes the files folder (the library must make it). The log
  // is opened at SetUp, so that tests may point the files folder elsewhere
  // (e.g. for a database of their own) while the log stays; openLog false
  // leaves that to the first line, for tests of that first line.
  explicit LibraryTestEnvironment(long inactivityMs, std::string subfolder = "", bool openLog = true)
      : m_inactivityMs(inactivityMs), m_subfolder(std::move(subfolder)), m_openLog(openLog) {
    markEveryTestStart();
  }
  void SetUp() override {
    m_dir.reset(new TempDir("bvt-lib"));
    s_dir = m_subfolder.empty() ? m_dir->path() : m_dir->path() + "/" + m_subfolder;
    std::wstring wide;
    bv_transfers::string_convert::StringToWstring(s_dir, wide);
    auto* config = bv_transfers::CBvTransfersGlobalConfig::getInstance();
    config->setAppFilesPath(wide);
    config->setNetworkInactivityTimeoutMs(m_inactivityMs);
    if (m_openLog) bv_transfers::CLogger::getInstance();
  }
  // The test program's files folder; the library log is logFile().
  static const std::string& dir() { return s_dir; }
  static std::string logFile() { return s_dir + "/bv_transfers.log"; }
  static std::string logText() { return readFile(logFile()); }
  // The log's place at the running test's start.
  static LogSince& testStart();
  // Lines containing needle written since the running test started
  // (rotations included), so that two counts in one test differ by what
  // the test logged in between.
  static int countLogLines(const std::string& needle);

 private:
  long m_inactivityMs;
  std::string m_subfolder;
  bool m_openLog;
  static void markEveryTestStart();
  std::unique_ptr<TempDir> m_dir;  // Kept until the program ends.
  static inline std::string s_dir;
};

// Sets the proxy variables for one scope (all others of the list unset) and
// restores the process's own at its end.
class ScopedProxyEnvironment {
 public:
  explicit ScopedProxyEnvironment(const std::map<std::string, std::string>& values = {}) {
    for (const char* name : kNames) {
      const char* old = std::getenv(name);
      if (old) m_saved[name] = old;
      ::unsetenv(name);
    }
    for (const auto& kv : values) ::setenv(kv.first.c_str(), kv.second.c_str(), 1);
  }
  ~ScopedProxyEnvironment() {
    for (const char* name : kNames) ::unsetenv(name);
    for (const auto& kv : m_saved) ::setenv(kv.first.c_str(), kv.second.c_str(), 1);
  }
  ScopedProxyEnvironment(const ScopedProxyEnvironment&) = delete;
  ScopedProxyEnvironment& operator=(const ScopedProxyEnvironment&) = delete;

 private:
  static constexpr const char* kNames[] = {"http_proxy", "https_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                                           "NO_PROXY",   "all_proxy",   "ALL_PROXY"};
  std::map<std::string, std::string> m_saved;
};

// The library log from a point on: what was written after construction,
// across rotations (the file of the mark is found again among the archives
// by its inode; when it was purged meanwhile, the current file is all).
class LogSince {
 public:
  LogSince() {
    struct stat st;
    if (::stat(LibraryTestEnvironment::logFile().c_str(), &st) == 0) {
      m_inode = st.st_ino;
      m_offset = static_cast<size_t>(st.st_size);
    }
  }
  std::string text() const {
    const std::string current = LibraryTestEnvironment::logFile();
    std::string out;
    bool found = m_inode == 0;  // no log yet at the mark: all of it is newer
    // Oldest archive first, the current file last.
    for (int n = kArchives - 1; n >= -1; --n) {
      const std::string path = n < 0 ? current : current + "." + std::to_string(n);
      struct stat st;
      if (::stat(path.c_str(), &st) != 0) continue;
      if (!found) {
        if (st.st_ino != m_inode) continue;
        found = true;
        const std::string first = readFile(path);
        if (first.size() > m_offset) out += first.substr(m_offset);
      } else {
        out += readFile(path);
      }
    }
    return found ? out : LibraryTestEnvironment::logText();
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    const std::string t = text();
    size_t begin = 0;
    while (begin < t.size()) {
      size_t end = t.find('\n', begin);
      if (end == std::string::npos) end = t.size();
      out.push_back(t.substr(begin, end - begin));
      begin = end + 1;
    }
    return out;
  }
  // Lines written since construction that contain needle.
  int count(const std::string& needle) const {
    int n = 0;
    for (const std::string& line : lines()) {
      if (line.find(needle) != std::string::npos) ++n;
    }
    return n;
  }

 private:
  static const int kArchives = 5;  // the library keeps five
  ino_t m_inode = 0;
  size_t m_offset = 0;
};

inline LogSince& LibraryTestEnvironment::testStart() {
  static LogSince start;
  return start;
}

inline int LibraryTestEnvironment::countLogLines(const std::string& needle) { return testStart().count(needle); }

inline void LibraryTestEnvironment::markEveryTestStart() {
  struct Marker : ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { LibraryTestEnvironment::testStart() = LogSince(); }
  };
  static bool added = false;
  if (added) return;
  added = true;
  ::testing::UnitTest::GetInstance()->listeners().Append(new Marker);  // owned by gtest
}

// Counts the lines containing one text that the log gains from construction
// on.
class LogLineCounter {
 public:
  explicit LogLineCounter(std::string needle) : m_needle(std::move(needle)) {}
  int added() const { return m_since.count(m_needle); }

 private:
  std::string m_needle;
  LogSince m_since;
};

}  // namespace bv_test_support

#define BV_LIBRARY_TEST_ENVIRONMENT(inactivityMs)                                        \
  static ::testing::Environment* const bvLibraryTestEnvironment_ =                      \
      ::testing::AddGlobalTestEnvironment(new ::bv_test_support::LibraryTestEnvironment( \
          inactivityMs))

#endif  // BV_TEST_SUPPORT_LIBRARY_TEST_ENVIRONMENT_H_
