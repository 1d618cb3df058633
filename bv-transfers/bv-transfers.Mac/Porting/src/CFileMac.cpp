#include "CFileMac.h"

#include <sys/types.h>

#include <new>

namespace bv_transfers {

static_assert(sizeof(off_t) >= 8, "64-bit file offsets are required");

ILocalFile* ILocalFile::create() { return new (std::nothrow) CFileMac(); }

bool CFileMac::Seek(long long offset) {
  if (!m_file) return false;
  return ::fseeko(m_file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

}  // namespace bv_transfers
