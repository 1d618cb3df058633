#ifndef BV_TRANSFERS_CONFIG_CPROXY_CONFIGURATION_RETRIEVER_H_
#define BV_TRANSFERS_CONFIG_CPROXY_CONFIGURATION_RETRIEVER_H_

#include <string>

#include <Poco/URI.h>

#include "bv-transfers/CBvTransfersGlobalConfig.h"

struct pxProxyFactory_;

namespace bv_transfers {

// Asks libproxy which proxy to use for a URL. The factory is thread-safe,
// so retrieve() needs no lock of ours. retrieve() logs: never call it with
// the configuration's mutex held.
class CProxyConfigurationRetriever {
 public:
  // Makes the factory (null when libproxy makes none). PX_CONFIG_ORDER is
  // set to config_envvar for the process before: once, at library load.
  CProxyConfigurationRetriever();
  ~CProxyConfigurationRetriever();
  CProxyConfigurationRetriever(const CProxyConfigurationRetriever&) = delete;
  CProxyConfigurationRetriever& operator=(const CProxyConfigurationRetriever&) = delete;

  // True when libproxy names a proxy for target; out then holds it.
  // False for "direct://", no answer or no factory; out is left unchanged.
  bool retrieve(const Poco::URI& target, ProxyConfig& out);

  // Stores proxyUrl in out with its user information split at the first
  // ':' into user name and password (the password keeps later colons);
  // without a colon only the user name is set, empty user information sets
  // neither. Throws Poco::SyntaxException for a malformed URL.
  static void fillFromProxyUrl(const std::string& proxyUrl, ProxyConfig& out);

  // proxyUrl without its user information, for the log: everything between
  // "://" and the last '@' goes.
  static std::string withoutUserInfo(const std::string& proxyUrl);

 private:
  pxProxyFactory_* m_factory;  // Owned; null when libproxy made none.
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_CONFIG_CPROXY_CONFIGURATION_RETRIEVER_H_
