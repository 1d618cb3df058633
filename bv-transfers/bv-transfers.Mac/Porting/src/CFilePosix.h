#ifndef PORTING_CFILE_POSIX_H_
#define PORTING_CFILE_POSIX_H_

#include <cstdio>
#include <string>

#include "porting/ILocalFile.h"

namespace bv_transfers {

// A local file over an unbuffered stdio stream: WriteBuffer returns once the
// bytes are with the system (Sync then puts them on the device), so a failed
// write is reported where it happens. Not thread-safe: one caller at a time.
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
  FILE* m_file = nullptr;  // owned; null while closed
};

}  // namespace bv_transfers

#endif  // PORTING_CFILE_POSIX_H_
