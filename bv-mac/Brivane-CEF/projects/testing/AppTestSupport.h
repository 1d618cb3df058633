#ifndef BRIVANE_TESTING_APP_TEST_SUPPORT_H_
#define BRIVANE_TESTING_APP_TEST_SUPPORT_H_

// Header-only helpers for the application's test programs.

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <fstream>
#include <string>
#include <vector>

#include "bv-test-support/TempDir.h"
#include "log/CBrivaneLogger.h"

namespace brivane {
namespace testing_support {

// Sets (or, with null, unsets) an environment variable for one scope; the
// previous state comes back at its end, also when the test fails.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : m_name(name) {
    const char* old = getenv(name);
    m_had = old != nullptr;
    if (m_had) m_old = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (m_had) {
      setenv(m_name.c_str(), m_old.c_str(), 1);
    } else {
      unsetenv(m_name.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string m_name;
  bool m_had = false;
  std::string m_old;
};

// Lowers the file size limit for a scope, so that writes fail as on a full
// disk (EFBIG instead of the SIGXFSZ signal).
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    m_oldHandler = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &m_old);
    struct rlimit limit = m_old;
    limit.rlim_cur = bytes;
    m_ok = setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~ScopedFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &m_old);
    signal(SIGXFSZ, m_oldHandler);
  }
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;
  bool ok() const { return m_ok; }

 private:
  struct rlimit m_old;
  void (*m_oldHandler)(int);
  bool m_ok = false;
};

inline std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Points the application log at "bv_app.log" in a fresh folder of its own
// for the scope (one log per process; each scope gets its own file).
class ScopedAppLog {
 public:
  ScopedAppLog() : m_dir("brivane-log"), m_path(m_dir.file("bv_app.log")) {
    CBrivaneLogger::getInstance()->setLogFilePath(m_path);
  }
  const std::string& path() const { return m_path; }
  const std::string& dir() const { return m_dir.path(); }
  std::vector<std::string> lines() const { return readLines(m_path); }
  std::string text() const { return bv_test_support::readFile(m_path); }
  // Lines whose text holds needle.
  int count(const std::string& needle) const {
    int n = 0;
    for (const std::string& line : lines()) {
      if (line.find(needle) != std::string::npos) ++n;
    }
    return n;
  }

 private:
  bv_test_support::TempDir m_dir;
  std::string m_path;
};

}  // namespace testing_support
}  // namespace brivane

#endif  // BRIVANE_TESTING_APP_TEST_SUPPORT_H_
