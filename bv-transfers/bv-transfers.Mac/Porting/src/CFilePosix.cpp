/*
 * Reads and writes a file through one owned descriptor, with the position kept in m_position. Open
 * sets the position to 0, Seek replaces it, and reads and writes advance it by the bytes actually
 * moved. Without an open file, everything but Open and Close returns false.
 */
#include "CFilePosix.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <limits>

namespace bv_transfers {

CFilePosix::~CFilePosix() { Close(); }

bool CFilePosix::Open(const std::string& path, open_mode_t mode) {
  if (path.empty()) return false;
  Close();  // never leak a descriptor that is still open
  const bool writable = mode != kReadOnly;
  // No O_CREAT: no mode creates a file.
  int fd;
  do {
    // O_CLOEXEC keeps programs started by this process from inheriting the descriptor.
    fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  m_fd = fd;
  m_writable = writable;
  m_position = 0;
  return true;
}

void CFilePosix::Close() {
  if (m_fd >= 0) {
    ::close(m_fd);
    m_fd = -1;
  }
  m_writable = false;
  m_position = 0;
}

bool CFilePosix::WriteBuffer(const void* data, int length) {
  // A negative length would turn into a huge size_t.
  if (!data || length <= 0 || m_fd < 0 || !m_writable) return false;
  const char* p = static_cast<const char*>(data);
  std::size_t left = static_cast<std::size_t>(length);
  // pwrite may take fewer bytes than asked: if it takes 4 of 10, the loop goes on with 6 at a
  // position 4 further. After a failure the position stays behind the bytes already written.
  while (left > 0) {
    const ssize_t n = ::pwrite(m_fd, p, left, static_cast<off_t>(m_position));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<std::size_t>(n);
    m_position += static_cast<uint64_t>(n);
  }
  return true;
}

bool CFilePosix::ReadBuffer(void* buffer, int length, unsigned int& read) {
  if (!buffer || length <= 0 || m_fd < 0) return false;
  ssize_t n;
  do {
    n = ::pread(m_fd, buffer, static_cast<std::size_t>(length), static_cast<off_t>(m_position));
  } while (n < 0 && errno == EINTR);
  // End of file and errors both return false and leave the count unset; a short read is a success.
  if (n <= 0) return false;
  m_position += static_cast<uint64_t>(n);
  read = static_cast<unsigned int>(n);
  return true;
}

bool CFilePosix::Seek(long long offset) {
  // The sign is checked first, so the unsigned comparison sees no negative offset.
  if (m_fd < 0 || offset < 0 ||
      static_cast<unsigned long long>(offset) >
          static_cast<unsigned long long>(std::numeric_limits<off_t>::max()))
    return false;
  m_position = static_cast<uint64_t>(offset);
  return true;
}

bool CFilePosix::Sync() {
  if (m_fd < 0) return false;
#if defined(__linux__)
  return ::fdatasync(m_fd) == 0;
#else
  return ::fsync(m_fd) == 0;
#endif
}

}  // namespace bv_transfers
