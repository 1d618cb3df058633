#ifndef BV_TRANSFERS_BUFFERS_BUFFERS_TEST_LOG_H_
#define BV_TRANSFERS_BUFFERS_BUFFERS_TEST_LOG_H_

// Test-only: the library log of this test process, in a temp folder of its
// own (ctest runs each test in a separate process).

#include <cstdlib>
#include <fstream>
#include <string>

#include <Poco/File.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "bv-transfers/CBvTransfersGlobalConfig.h"
#include "bvt-core/string_convert.h"

namespace bv_transfers {
namespace buffers_test {

class RemoveFolderAtEnd : public ::testing::Environment {
 public:
  explicit RemoveFolderAtEnd(const std::string& path) : m_path(path) {}
  void TearDown() override { Poco::File(m_path).remove(true); }

 private:
  std::string m_path;
};

// Call before anything logs.
inline const std::string& logFolder() {
  static const std::string folder = [] {
    char tmpl[] = "/tmp/bv_buffers_test.XXXXXX";
    const char* made = mkdtemp(tmpl);
    if (made == nullptr) std::abort();
    ::testing::AddGlobalTestEnvironment(new RemoveFolderAtEnd(made));
    std::wstring wide;
    string_convert::StringToWstring(made, wide);
    CBvTransfersGlobalConfig::getInstance()->setAppFilesPath(wide);
    return std::string(made);
  }();
  return folder;
}

inline int countLogLinesContaining(const std::string& needle) {
  std::ifstream in(logFolder() + "/bv_transfers.log");
  int count = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find(needle) != std::string::npos) ++count;
  }
  return count;
}

// Lines containing needle written since construction.
class LogLineCounter {
 public:
  explicit LogLineCounter(const std::string& needle)
      : m_needle(needle), m_before(countLogLinesContaining(needle)) {}
  int added() const { return countLogLinesContaining(m_needle) - m_before; }

 private:
  std::string m_needle;
  int m_before;
};

// Makes sure the folder is set before the first test runs.
class LogFolderFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { logFolder(); }
};

}  // namespace buffers_test
}  // namespace bv_transfers

#endif  // BV_TRANSFERS_BUFFERS_BUFFERS_TEST_LOG_H_
