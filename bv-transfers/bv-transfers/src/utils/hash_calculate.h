#ifndef BV_TRANSFERS_UTILS_HASH_CALCULATE_H_
#define BV_TRANSFERS_UTILS_HASH_CALCULATE_H_

#include <cstdint>
#include <string>

namespace bv_transfers {
namespace hash_calculate {

// digest = lowercase hex MD5 (32 characters) of length bytes of the file at
// path starting at offset. length 0, or a range past the end, stops at the
// end of the file; an offset at the end gives the digest of no bytes. False,
// digest unchanged, when the file cannot be opened, the offset is past the
// end, the seek or a read fails, or the file ends early while it is read.
bool Md5CalculateFile(std::string& digest, const std::wstring& path,
                      uint64_t offset, uint64_t length);

}  // namespace hash_calculate
}  // namespace bv_transfers

#endif  // BV_TRANSFERS_UTILS_HASH_CALCULATE_H_
