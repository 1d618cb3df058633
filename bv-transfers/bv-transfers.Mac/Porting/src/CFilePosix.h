#ifndef PORTING_CFILE_POSIX_H_
#define PORTING_CFILE_POSIX_H_

#include <cstdint>
#include <string>

#include "porting/ILocalFile.h"

namespace bv_transfers {

// A local file over a plain descriptor, read and written at a position of
// its own with pread/pwrite: no stream buffer, so a write returns once the
// bytes are with the system (Sync then puts them on the device) and a
// failed write is reported where it happens; no shared file offset, so each
// chunk is one system call. Not thread-safe: one caller at a time.
class CFilePosix : public ILocalFile {
 public:
  CFilePosix() = default;
  ~CFilePosix() override;

  CFilePosix(const CFilePosix&) = delete;
  CFilePosix& operator=(const CFilePosix&) = delete;

  bool Open(const std::string& path, open_mode_t mode) override;
  void Close() override;
  bool WriteBuffer(const void* data, int length) override;
  bool ReadBuffer(void* buffer, int length, unsigned int& read) override;
  bool Seek(long long offset) override;
  bool Sync() override;

 protected:
  int m_fd = -1;            // owned; -1 while closed
  bool m_writable = false;  // opened for writing
  uint64_t m_position = 0;  // where the next read or write goes
};

}  // namespace bv_transfers

#endif  // PORTING_CFILE_POSIX_H_
