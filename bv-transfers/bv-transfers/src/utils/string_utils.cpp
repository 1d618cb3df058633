/*
 * Cuts a string at one delimiter character by reading it as a stream line by line, keeping only
 * non-empty pieces.
 */
#include "utils/string_utils.h"

#include <sstream>

namespace bv_transfers {
namespace string_utils {

void split(const std::string& text, char delimiter,
           std::vector<std::string>& pieces) {
  std::istringstream in(text);
  for (std::string piece; std::getline(in, piece, delimiter);) {
    if (!piece.empty()) pieces.push_back(piece);
  }
}

}  // namespace string_utils
}  // namespace bv_transfers
