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

class LibraryTestEnvironment : public ::testing::Environment {
 public:
  // subfolder, when given, is a not yet existing folder below the temporary
  // one that becomes the files folder (the library must make it). The log
  // is opened at SetUp, so that tests may point the files folder elsewhere
  // (e.g. for a database of their own) while the log stays; openLog false
  // leaves that to the first line, for tests of that first line.
  explicit LibraryTestEnvironment(long inactivityMs, std::string subfolder = "", bool openLog = true)
      : m_inactivityMs(inactivityMs), m_subfolder(std::move(subfolder)), m_openLog(openLog) {}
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
  // Lines of the whole log containing needle: only differences of two
  // counts mean anything (see LogSince).
  static int countLogLines(const std::string& needle) {
    int n = 0;
    const std::string text = logText();
    size_t begin = 0;
    while (begin < text.size()) {
      size_t end = text.find('\n', begin);
      if (end == std::string::npos) end = text.size();
      if (text.substr(begin, end - begin).find(needle) != std::string::npos) ++n;
      begin = end + 1;
    }
    return n;
  }

 private:
  long m_inactivityMs;
  std::string m_subfolder;
  bool m_openLog;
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

// The library log from a point on: what was written after construction.
// A rotation in between (the file shrank) gives the whole current file.
class LogSince {
 public:
  LogSince() : m_offset(size()) {}
  std::string text() const {
    const std::string all = LibraryTestEnvironment::logText();
    return all.size() >= m_offset ? all.substr(m_offset) : all;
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
  static size_t size() {
    struct stat st;
    return ::stat(LibraryTestEnvironment::logFile().c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
  }
  size_t m_offset;
};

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
