#ifndef PORTING_IFILE_ATTRIBUTES_MODIFIER_H_
#define PORTING_IFILE_ATTRIBUTES_MODIFIER_H_

#include <string>

#include "porting/PortingExport.h"

namespace bv_transfers {

// Sets the times of one local file.
class PORTING_EXPORT IFileAttributesModifier {
 public:
  // Null when out of memory; the caller owns the result.
  static IFileAttributesModifier* create();

  virtual ~IFileAttributesModifier() {}
  virtual bool OpenFile(std::wstring& path) = 0;
  virtual void CloseFile() = 0;
  // Milliseconds since the epoch.
  virtual bool SetModificationTime(unsigned long long ms) = 0;
  virtual bool SetCreationTime(unsigned long long ms) = 0;
};

}  // namespace bv_transfers

#endif  // PORTING_IFILE_ATTRIBUTES_MODIFIER_H_
