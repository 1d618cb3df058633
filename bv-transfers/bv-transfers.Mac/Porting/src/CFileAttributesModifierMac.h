/*
 * Declares the file-times modifier, which keeps a path between calls instead of a descriptor, so
 * utime looks the file up anew.
 */
#ifndef PORTING_CFILE_ATTRIBUTES_MODIFIER_MAC_H_
#define PORTING_CFILE_ATTRIBUTES_MODIFIER_MAC_H_

#include <string>

#include "porting/IFileAttributesModifier.h"

namespace bv_transfers {

class CFileAttributesModifierMac : public IFileAttributesModifier {
 public:
  // Succeeds for a missing file too; SetModificationTime then fails.
  bool OpenFile(std::wstring& path) override;
  void CloseFile() override;
  bool SetModificationTime(unsigned long long ms) override;
  bool SetCreationTime(unsigned long long ms) override;

 private:
  std::string m_path;  // UTF-8; empty until OpenFile
};

}  // namespace bv_transfers

#endif  // PORTING_CFILE_ATTRIBUTES_MODIFIER_MAC_H_
