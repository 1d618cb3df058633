#ifndef BV_TRANSFERS_UTILS_STRING_UTILS_H_
#define BV_TRANSFERS_UTILS_STRING_UTILS_H_

#include <string>
#include <vector>

namespace bv_transfers {
namespace string_utils {

// Appends to pieces, in order, the non-empty runs of text between
// delimiters. pieces is not cleared first.
void split(const std::string& text, char delimiter,
           std::vector<std::string>& pieces);

}  // namespace string_utils
}  // namespace bv_transfers

#endif  // BV_TRANSFERS_UTILS_STRING_UTILS_H_
