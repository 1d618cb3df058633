/*
 * Gives tests a private folder that is deleted with its object, a scoped change of the working
 * directory, and whole-file read and write helpers. The working directory belongs to the process,
 * so a ScopedWorkingFolder affects all threads.
 */
#include "bv-test-support/TempDir.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <Poco/File.h>

namespace bv_test_support {

TempDir::TempDir(const std::string& prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy;
  // "/tmp/bvt-pki-XXXXXX" becomes the real path.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  m_path = buf.data();
}

TempDir::~TempDir() {
  try {
    // Removes the contents too; a failure is swallowed because a destructor must not throw.
    Poco::File(m_path).remove(true);
  } catch (...) {
  }
}

std::string TempDir::file(const std::string& name) const { return m_path + "/" + name; }

ScopedWorkingFolder::ScopedWorkingFolder(const std::string& path) {
  char saved[4096];
  if (::getcwd(saved, sizeof saved) == nullptr) throw std::runtime_error("getcwd failed");
  m_previous = saved;
  if (::chdir(path.c_str()) != 0) throw std::runtime_error("cannot change to " + path);
}

ScopedWorkingFolder::~ScopedWorkingFolder() {
  if (::chdir(m_previous.c_str()) != 0) std::abort();  // Every later test would run elsewhere.
}

// A file that cannot be opened gives an empty string, not an error.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace bv_test_support
