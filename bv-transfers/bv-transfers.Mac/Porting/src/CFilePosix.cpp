#include "CFilePosix.h"

#include <unistd.h>

#include <climits>

namespace bv_transfers {

CFilePosix::~CFilePosix() { Close(); }

bool CFilePosix::Open(const std::string& path, open_mode_t mode) {
  if (path.empty()) return false;
  Close();  // never leak a stream that is still open
  m_file = std::fopen(path.c_str(), mode == kReadOnly ? "rb" : "r+b");
  if (!m_file) return false;
  // Unbuffered: a write the device refuses fails WriteBuffer itself, rather
  // than a later flush whose error Close could not report. Callers read and
  // write large chunks, so the stream's buffer would save little.
  if (std::setvbuf(m_file, nullptr, _IONBF, 0) != 0) {
    Close();
    return false;
  }
  return true;
}

void CFilePosix::Close() {
  if (m_file) {
    std::fclose(m_file);
    m_file = nullptr;
  }
}

bool CFilePosix::WriteBuffer(const void* data, int length) {
  // A negative length would turn into a huge size_t.
  if (!data || length <= 0 || !m_file) return false;
  const char* p = static_cast<const char*>(data);
  std::size_t left = static_cast<std::size_t>(length);
  while (left > 0) {
    const std::size_t n = std::fwrite(p, 1, left, m_file);
    if (n == 0) return false;
    p += n;
    left -= n;
  }
  return true;
}

bool CFilePosix::ReadBuffer(void* buffer, int length, unsigned int& read) {
  if (!buffer || length <= 0 || !m_file) return false;
  const std::size_t n =
      std::fread(buffer, 1, static_cast<std::size_t>(length), m_file);
  if (n == 0) return false;
  read = static_cast<unsigned int>(n);
  return true;
}

bool CFilePosix::Seek(long long offset) {
  if (!m_file || offset < 0 || offset > LONG_MAX) return false;
  return std::fseek(m_file, static_cast<long>(offset), SEEK_SET) == 0;
}

bool CFilePosix::Sync() {
  if (!m_file || std::fflush(m_file) != 0) return false;
#if defined(__linux__)
  return ::fdatasync(::fileno(m_file)) == 0;
#else
  return ::fsync(::fileno(m_file)) == 0;
#endif
}

}  // namespace bv_transfers
