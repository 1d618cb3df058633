#ifndef PORTING_COS_RESOURCE_MAC_H_
#define PORTING_COS_RESOURCE_MAC_H_

#include <memory>
#include <string>

#include "platform/bookmark/Bookmark.h"
#include "porting/IOSResource.h"

namespace bv_transfers {

// A file named by "bookmark://" + Base64 bookmark data.
class COSResourceMac : public IOSResource {
 public:
  explicit COSResourceMac(const std::string& url);
  // Drops the URL without ending access.
  ~COSResourceMac() override = default;

  void acquire() override;
  void release() override;
  // The resolved file URL, percent escapes kept so that FileUrlToFilePath
  // decodes each exactly once.
  void getUrl(std::string& url) override;

 private:
  std::shared_ptr<const bookmark::Url> m_url;  // null when not resolved
};

}  // namespace bv_transfers

#endif  // PORTING_COS_RESOURCE_MAC_H_
