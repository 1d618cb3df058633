#ifndef PORTING_IPROXY_CONFIGURATION_H_
#define PORTING_IPROXY_CONFIGURATION_H_

#include <string>

#include "porting/PortingExport.h"

namespace porting {

class PORTING_EXPORT IProxyConfiguration {
 public:
  // Null when out of memory; the caller owns the result.
  static IProxyConfiguration* create();

  // Deleting through this interface is safe.
  virtual ~IProxyConfiguration() {}
  virtual bool isProxyConfigured() = 0;
  virtual void getProxyString(std::string& proxy) = 0;
};

}  // namespace porting

#endif  // PORTING_IPROXY_CONFIGURATION_H_
