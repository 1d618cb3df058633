#ifndef PORTING_TEMP_DIR_H_
#define PORTING_TEMP_DIR_H_

#include <stdlib.h>

#include <stdexcept>
#include <string>

#include <Poco/File.h>

namespace bv_transfers {

// A fresh folder under /tmp for one test, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/porting_test_XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    m_path = tmpl;
  }
  ~TempDir() {
    try {
      Poco::File(m_path).remove(true);
    } catch (...) {
    }
  }
  const std::string& path() const { return m_path; }
  std::string file(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

}  // namespace bv_transfers

#endif  // PORTING_TEMP_DIR_H_
