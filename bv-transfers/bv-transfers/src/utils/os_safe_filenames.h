#ifndef BV_TRANSFERS_UTILS_OS_SAFE_FILENAMES_H_
#define BV_TRANSFERS_UTILS_OS_SAFE_FILENAMES_H_

#include <string>

#include "bv-transfers/BvTransfersExport.h"
#include "bv-transfers/os_safe_filenames.h"

namespace bv_transfers {
namespace os_safe_filenames {

// The narrow form through UTF-8 and back, in place.
BV_TRANSFERS_EXPORT void replaceUnsafeChars(std::wstring& name);

// Makes a relative path from the server safe to put under a local folder:
// splits it at '/', replaces the unsafe characters of each component
// separately and joins the components again with '/'. Empty, "." and ".."
// components are dropped, and a leading '/' is not kept, so the result never
// climbs out of the folder it is later joined to ("../../x" gives "x",
// "/abs" gives "abs"). A trailing '/' is kept. May give an empty text.
BV_TRANSFERS_EXPORT void replaceUnsafeCharsInPath(std::string& path);
BV_TRANSFERS_EXPORT void replaceUnsafeCharsInPath(std::wstring& path);

// True when path names something strictly below folder. Judged on the text
// alone: empty and "." components and repeated separators are ignored and
// ".." removes the component before it, in both texts; links are not
// followed. A relative folder is compared with a relative path as it
// stands. Every caller that joins a folder and a relative path from outside
// checks the result with this before using it.
BV_TRANSFERS_EXPORT bool isPathInsideFolder(const std::string& folder,
                                            const std::string& path);
BV_TRANSFERS_EXPORT bool isPathInsideFolder(const std::wstring& folder,
                                            const std::wstring& path);

// result = folder, one '/', and relative without its leading '/'s, when
// that lies inside folder (see isPathInsideFolder); otherwise false and
// result is left unchanged.
BV_TRANSFERS_EXPORT bool joinPathInsideFolder(const std::string& folder,
                                              const std::string& relative,
                                              std::string& result);
BV_TRANSFERS_EXPORT bool joinPathInsideFolder(const std::wstring& folder,
                                              const std::wstring& relative,
                                              std::wstring& result);

}  // namespace os_safe_filenames
}  // namespace bv_transfers

#endif  // BV_TRANSFERS_UTILS_OS_SAFE_FILENAMES_H_
