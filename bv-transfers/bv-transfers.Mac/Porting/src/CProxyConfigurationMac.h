#ifndef PORTING_CPROXY_CONFIGURATION_MAC_H_
#define PORTING_CPROXY_CONFIGURATION_MAC_H_

#include <string>

#include "porting/IProxyConfiguration.h"

namespace porting {

// Reports no proxy; the transfer library looks the proxy up itself.
class CProxyConfigurationMac : public IProxyConfiguration {
 public:
  bool isProxyConfigured() override { return false; }
  void getProxyString(std::string& proxy) override { proxy.clear(); }
};

}  // namespace porting

#endif  // PORTING_CPROXY_CONFIGURATION_MAC_H_
