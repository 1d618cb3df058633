#ifndef BV_TEST_SUPPORT_TEMP_DIR_H_
#define BV_TEST_SUPPORT_TEMP_DIR_H_

#include <string>

namespace bv_test_support {

// A fresh folder made with mkdtemp under $TMPDIR (or /tmp), removed with
// everything in it on destruction. Unique per instance, so parallel tests
// never share one.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "bvt");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return m_path; }
  // path() + "/" + name.
  std::string file(const std::string& name) const;

 private:
  std::string m_path;
};

// Makes path the working folder for one scope; the previous one comes back
// at its end, also when a test's ASSERT leaves early. Throws when either
// cannot be had.
class ScopedWorkingFolder {
 public:
  explicit ScopedWorkingFolder(const std::string& path);
  ~ScopedWorkingFolder();
  ScopedWorkingFolder(const ScopedWorkingFolder&) = delete;
  ScopedWorkingFolder& operator=(const ScopedWorkingFolder&) = delete;

 private:
  std::string m_previous;
};

// Whole contents of a file; empty when it cannot be read.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& text);

}  // namespace bv_test_support

#endif  // BV_TEST_SUPPORT_TEMP_DIR_H_
