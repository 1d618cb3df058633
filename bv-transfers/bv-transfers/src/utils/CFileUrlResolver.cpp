/*
 * Turns a URL into a local path in two steps: a bookmark URL is first swapped for the file URL its
 * resource reports, then whatever url holds by that time goes through FileUrlToFilePath. Text that
 * does not parse as a URL takes only the second step.
 */
#include "utils/CFileUrlResolver.h"

#include <exception>

#include <Poco/URI.h>

#include "bvt-core/string_convert.h"
#include "log/LogLine.h"
#include "porting/IOSResource.h"
#include "porting/PortingLib.h"

namespace bv_transfers {

namespace {

bool isBookmark(const std::string& url) {
  try {
    return Poco::URI(url).getScheme() == "bookmark";
  } catch (const std::exception&) {  // Not a URL: taken as a path below.
    return false;
  }
}

}  // namespace

void CFileUrlResolver::resolve(std::wstring& url, std::wstring& path,
                               IOSResource** keep) {
  std::string utf8Url;
  string_convert::WStringToString(url, utf8Url);
  if (isBookmark(utf8Url)) {
    BV_LOG_INFO("Download file: Resolving bookmark: " << maskSecrets(utf8Url));
    IOSResource* resource = IOSResource::create(utf8Url);
    // On null, url keeps the bookmark text and *keep is not written, so a caller has to set its
    // pointer beforehand.
    if (resource != nullptr) {
      resource->acquire();
      resource->getUrl(utf8Url);
      string_convert::StringToWstring(utf8Url, url);
      if (keep != nullptr) {
        *keep = resource;  // Ownership passes to the caller.
      } else {
        resource->release();
        delete resource;
      }
    }
    BV_LOG_INFO("Bookmark resolved to: " << maskSecrets(utf8Url));
  }
  FileUrlToFilePath(url, path);
}

}  // namespace bv_transfers
