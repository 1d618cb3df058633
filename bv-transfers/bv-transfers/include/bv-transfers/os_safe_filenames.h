#ifndef BV_TRANSFERS_OS_SAFE_FILENAMES_H_
#define BV_TRANSFERS_OS_SAFE_FILENAMES_H_

#include <string>

#include "bv-transfers/BvTransfersExport.h"

namespace bv_transfers {
namespace os_safe_filenames {

// Replaces by a blank every byte of name (UTF-8) that a file name may not
// contain on this platform (getIllegalFilenameChars()), and every '/' and
// NUL. Those are ASCII, so multi-byte characters are left as they are. For a
// single name, e.g. a download folder: the result is always exactly one
// entry below the folder it is joined to, so "", "." and ".." become "_".
BV_TRANSFERS_EXPORT void replaceUnsafeChars(std::string& name);

}  // namespace os_safe_filenames
}  // namespace bv_transfers

#endif  // BV_TRANSFERS_OS_SAFE_FILENAMES_H_
