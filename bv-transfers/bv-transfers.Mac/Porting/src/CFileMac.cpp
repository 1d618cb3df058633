/*
 * Builds the factory's local file and refuses to compile with 32-bit offsets.
 */
#include "CFileMac.h"

#include <sys/types.h>

#include <new>

namespace bv_transfers {

static_assert(sizeof(off_t) >= 8, "64-bit file offsets are required");

ILocalFile* ILocalFile::create() { return new (std::nothrow) CFileMac(); }

}  // namespace bv_transfers
