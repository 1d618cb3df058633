/*
 * Makes the configuration that reports no proxy; null when memory runs out.
 */
#include "CProxyConfigurationMac.h"

#include <new>

namespace porting {

IProxyConfiguration* IProxyConfiguration::create() {
  return new (std::nothrow) CProxyConfigurationMac();
}

}  // namespace porting
