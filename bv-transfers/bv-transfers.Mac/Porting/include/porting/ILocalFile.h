#ifndef PORTING_ILOCAL_FILE_H_
#define PORTING_ILOCAL_FILE_H_

#include <string>

#include "porting/PortingExport.h"

namespace bv_transfers {

// An open local file. Used by one caller at a time; no locks.
class PORTING_EXPORT ILocalFile {
 public:
  // 0: read only ("rb"); any other value: read and write an existing file
  // ("r+b"). No mode creates a file.
  typedef int open_mode_t;
  enum { kReadOnly = 0, kReadWrite = 1 };

  // Returns a file object with nothing open, or null when out of memory.
  // The caller owns it.
  static ILocalFile* create();

  virtual ~ILocalFile() {}
  virtual bool Open(const std::string& path, open_mode_t mode) = 0;
  virtual void Close() = 0;
  virtual bool WriteBuffer(const void* data, int length) = 0;
  virtual bool ReadBuffer(void* buffer, int length, unsigned int& read) = 0;
  virtual bool Seek(long long offset) = 0;
  // Hands buffered writes to the system and waits until the file's data is
  // on the storage device. false when either fails or nothing is open.
  virtual bool Sync() = 0;
};

}  // namespace bv_transfers

#endif  // PORTING_ILOCAL_FILE_H_
