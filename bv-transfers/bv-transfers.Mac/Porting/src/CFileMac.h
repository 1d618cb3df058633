#ifndef PORTING_CFILE_MAC_H_
#define PORTING_CFILE_MAC_H_

#include "CFilePosix.h"

namespace bv_transfers {

// The local file the factory makes: a stdio file with a 64-bit seek.
class CFileMac : public CFilePosix {
 public:
  bool Seek(long long offset) override;
};

}  // namespace bv_transfers

#endif  // PORTING_CFILE_MAC_H_
