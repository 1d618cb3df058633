#ifndef PORTING_PORTING_LIB_H_
#define PORTING_PORTING_LIB_H_

#include <string>

#include "porting/PortingExport.h"

namespace bv_transfers {

// Library entry and exit. Every service works without them.
PORTING_EXPORT bool porting_init();
PORTING_EXPORT void porting_uninit();

// Decoded path of a file URL; a text without a scheme is taken as a path.
// Leaves path empty when the URL cannot be parsed.
PORTING_EXPORT void FileUrlToFilePath(std::wstring& url, std::wstring& path);

// Characters a file name may not contain on this platform.
PORTING_EXPORT std::string getIllegalFilenameChars();

namespace version {
PORTING_EXPORT void getSelfVersion(std::string& out);
// OS name, then major.minor.patch, e.g. "Linux 6.1.0".
PORTING_EXPORT void getOsVersion(std::string& out);
PORTING_EXPORT void getOsVersionShort(std::string& out);
}  // namespace version

}  // namespace bv_transfers

#endif  // PORTING_PORTING_LIB_H_
