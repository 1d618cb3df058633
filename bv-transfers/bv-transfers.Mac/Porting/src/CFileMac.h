#ifndef PORTING_CFILE_MAC_H_
#define PORTING_CFILE_MAC_H_

#include "CFilePosix.h"

namespace bv_transfers {

// The local file the factory makes: positioned reads and writes with
// 64-bit offsets.
class CFileMac : public CFilePosix {};

}  // namespace bv_transfers

#endif  // PORTING_CFILE_MAC_H_
