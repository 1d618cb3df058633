/*
 * Turns a bucket's summary into one folder name and joins it to the chosen folder, giving a path
 * only when it lies inside that folder.
 */
#include "bridges/GroupFolder.h"

#include "bv-transfers/os_safe_filenames.h"
#include "utils/os_safe_filenames.h"

namespace brivane {

namespace {

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string groupFolderName(const std::string& summary) {
  std::string name = summary;
  if (name.size() > kMaxGroupFolderNameBytes) {
    // name[cut] is the first byte dropped. With 2-byte characters byte 255 is a continuation byte,
    // so the cut moves back to 254.
    std::string::size_type cut = kMaxGroupFolderNameBytes;
    while (cut > 0 && isContinuationByte(name[cut])) --cut;
    name.resize(cut);
  }
  // Last, so that a cut can never leave "." or "..".
  bv_transfers::os_safe_filenames::replaceUnsafeChars(name);
  return name;
}

bool groupFolderPath(const std::string& chosen, const std::string& summary, std::string& out) {
  if (chosen.empty()) return false;
  std::string folder = chosen;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // For "/" the prefix is empty, giving "/x" and not "//x".
  const std::string path = (folder == "/" ? std::string() : folder) + "/" + groupFolderName(summary);
  if (!bv_transfers::os_safe_filenames::isPathInsideFolder(folder, path)) return false;
  out = path;
  return true;
}

}  // namespace brivane
