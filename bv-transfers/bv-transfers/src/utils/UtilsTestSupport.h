#ifndef BV_TRANSFERS_UTILS_UTILS_TEST_SUPPORT_H_
#define BV_TRANSFERS_UTILS_UTILS_TEST_SUPPORT_H_

#include <stdlib.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <Poco/File.h>

#include "bv-transfers/CBvTransfersGlobalConfig.h"
#include "bvt-core/string_convert.h"

namespace bv_transfers {
namespace utils_test {

// A fresh folder under /tmp, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    char tmpl[] = "/tmp/bv_utils_test.XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_path = tmpl;
  }
  ~TempFolder() {
    try {
      Poco::File(m_path).remove(true);
    } catch (...) {
    }
  }
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

// The library log of this test process, in a temp folder set before the
// first line is written.
inline const std::string& logPath() {
  static TempFolder folder;
  static const std::string path = [] {
    std::wstring wide;
    string_convert::StringToWstring(folder.path(), wide);
    CBvTransfersGlobalConfig::getInstance()->setAppFilesPath(wide);
    return folder.path() + "/bv_transfers.log";
  }();
  return path;
}

inline std::vector<std::string> logLinesContaining(const std::string& text) {
  std::vector<std::string> found;
  std::ifstream in(logPath());
  for (std::string line; std::getline(in, line);) {
    if (line.find(text) != std::string::npos) found.push_back(line);
  }
  return found;
}

}  // namespace utils_test
}  // namespace bv_transfers

#endif  // BV_TRANSFERS_UTILS_UTILS_TEST_SUPPORT_H_
