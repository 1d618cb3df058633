#ifndef PORTING_IOS_RESOURCE_H_
#define PORTING_IOS_RESOURCE_H_

#include <string>

#include "porting/PortingExport.h"

namespace bv_transfers {

// A resource named by a bookmark URL ("bookmark://" + Base64 bookmark data).
class PORTING_EXPORT IOSResource {
 public:
  // Null when out of memory. The caller owns the result and calls release()
  // before deleting a resource it acquired.
  static IOSResource* create(std::string& url);

  virtual ~IOSResource() {}
  virtual void acquire() = 0;
  virtual void release() = 0;
  // Leaves url unchanged when the bookmark did not resolve.
  virtual void getUrl(std::string& url) = 0;
};

}  // namespace bv_transfers

#endif  // PORTING_IOS_RESOURCE_H_
