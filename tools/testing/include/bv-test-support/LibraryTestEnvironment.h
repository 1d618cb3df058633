#ifndef BV_TEST_SUPPORT_LIBRARY_TEST_ENVIRONMENT_H_
#define BV_TEST_SUPPORT_LIBRARY_TEST_ENVIRONMENT_H_

// Header-only, for test programs that link libbv-transfers: points the
// library's files folder (and so its log) at a fresh temporary folder
// before any test runs, and shortens the network inactivity limit.
//
//   BV_LIBRARY_TEST_ENVIRONMENT(500);  // once, in one test source

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "bv-test-support/TempDir.h"
#include "bv-transfers/CBvTransfersGlobalConfig.h"
#include "bvt-core/string_convert.h"

namespace bv_test_support {

class LibraryTestEnvironment : public ::testing::Environment {
 public:
  explicit LibraryTestEnvironment(long inactivityMs) : m_inactivityMs(inactivityMs) {}
  void SetUp() override {
    m_dir.reset(new TempDir("bvt-lib"));
    s_dir = m_dir->path();
    std::wstring wide;
    bv_transfers::string_convert::StringToWstring(s_dir, wide);
    auto* config = bv_transfers::CBvTransfersGlobalConfig::getInstance();
    config->setAppFilesPath(wide);
    config->setNetworkInactivityTimeoutMs(m_inactivityMs);
  }
  // The test program's files folder; the library log is logFile().
  static const std::string& dir() { return s_dir; }
  static std::string logFile() { return s_dir + "/bv_transfers.log"; }
  static std::string logText() { return readFile(logFile()); }

 private:
  long m_inactivityMs;
  std::unique_ptr<TempDir> m_dir;  // Kept until the program ends.
  static inline std::string s_dir;
};

}  // namespace bv_test_support

#define BV_LIBRARY_TEST_ENVIRONMENT(inactivityMs)                                        \
  static ::testing::Environment* const bvLibraryTestEnvironment_ =                      \
      ::testing::AddGlobalTestEnvironment(new ::bv_test_support::LibraryTestEnvironment( \
          inactivityMs))

#endif  // BV_TEST_SUPPORT_LIBRARY_TEST_ENVIRONMENT_H_
