/*
 * Sets a file's times by path: OpenFile stores the path as UTF-8, and SetModificationTime passes
 * it to utime.
 */
#include "CFileAttributesModifierMac.h"

#include <utime.h>

#include <new>

#include "bvt-core/string_convert.h"

namespace bv_transfers {

IFileAttributesModifier* IFileAttributesModifier::create() {
  return new (std::nothrow) CFileAttributesModifierMac();
}

bool CFileAttributesModifierMac::OpenFile(std::wstring& path) {
  string_convert::WStringToString(path, m_path);
  return true;
}

void CFileAttributesModifierMac::CloseFile() {}

bool CFileAttributesModifierMac::SetModificationTime(unsigned long long ms) {
  if (m_path.empty()) return false;
  struct utimbuf times;
  // Integer division drops the milliseconds: 1500 becomes 1 and 999 becomes 0.
  times.actime = static_cast<time_t>(ms / 1000);
  times.modtime = times.actime;
  return ::utime(m_path.c_str(), &times) == 0;
}

// Reports success without touching the file.
bool CFileAttributesModifierMac::SetCreationTime(unsigned long long) {
  return true;
}

}  // namespace bv_transfers
