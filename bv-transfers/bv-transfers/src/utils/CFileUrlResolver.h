#ifndef BV_TRANSFERS_UTILS_CFILE_URL_RESOLVER_H_
#define BV_TRANSFERS_UTILS_CFILE_URL_RESOLVER_H_

#include <string>

namespace bv_transfers {

class IOSResource;

// Turns a file URL, or a bookmark URL ("bookmark://" + Base64 bookmark
// data), into a local path.
class CFileUrlResolver {
 public:
  // path = the local path of url. A bookmark is resolved first and url is
  // replaced by the file URL it names. When keep is not null the acquired
  // resource is handed over through it (the caller releases and deletes
  // it; *keep is left unchanged when no resource could be made); otherwise
  // it is released at once. A bookmark that cannot be resolved gives no
  // usable path.
  static void resolve(std::wstring& url, std::wstring& path,
                      IOSResource** keep);
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_UTILS_CFILE_URL_RESOLVER_H_
