#include "config/CProxyConfigurationRetriever.h"

#include <proxy.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include <Poco/Environment.h>

#include "log/LogLine.h"
#include "log/SecretMasker.h"

namespace bv_transfers {

namespace {

const char kConfigOrderName[] = "PX_CONFIG_ORDER";
const char kConfigOrder[] = "config_envvar";

// Changing the environment races with any thread reading it, so this is
// done once, at library load while the process is still starting, and only
// when the value differs. This libproxy still reads the proxy environment
// variables through its built-in module whatever the order says.
void setConfigOrderOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    const char* current = std::getenv(kConfigOrderName);
    if (!current || std::strcmp(current, kConfigOrder) != 0)
      Poco::Environment::set(kConfigOrderName, kConfigOrder);
  });
}

const bool kConfigOrderSetAtLoad = (setConfigOrderOnce(), true);

}  // namespace

CProxyConfigurationRetriever::CProxyConfigurationRetriever() : m_factory(nullptr) {
  setConfigOrderOnce();  // done at load already; kept for the ordering
  m_factory = px_proxy_factory_new();
}

CProxyConfigurationRetriever::~CProxyConfigurationRetriever() {
  if (m_factory) px_proxy_factory_free(m_factory);
}

std::string CProxyConfigurationRetriever::withoutUserInfo(const std::string& proxyUrl) {
  const std::string::size_type scheme = proxyUrl.find("://");
  if (scheme == std::string::npos) return proxyUrl;
  const std::string::size_type start = scheme + 3;
  // A password may hold '/', '?' or '#' unescaped, so the authority cannot be
  // told from the path: strip up to the last '@', at worst some path too.
  const std::string::size_type at = proxyUrl.rfind('@');
  if (at == std::string::npos || at < start) return proxyUrl;
  return proxyUrl.substr(0, start) + proxyUrl.substr(at + 1);
}

void CProxyConfigurationRetriever::fillFromProxyUrl(const std::string& proxyUrl, ProxyConfig& out) {
  Poco::URI uri(proxyUrl);
  const std::string userInfo = uri.getUserInfo();
  uri.setUserInfo("");
  out.uri = uri;
  if (userInfo.empty()) return;
  const std::string::size_type colon = userInfo.find(':');
  if (colon == std::string::npos) {
    out.userName = userInfo;
  } else {
    out.userName = userInfo.substr(0, colon);
    out.password = userInfo.substr(colon + 1);
  }
}

bool CProxyConfigurationRetriever::retrieve(const Poco::URI& target, ProxyConfig& out) {
  if (!m_factory) return false;
  char** proxies = px_proxy_factory_get_proxies(m_factory, target.toString().c_str());
  if (!proxies) return false;

  std::string first;
  const bool haveFirst = proxies[0] != nullptr;
  if (haveFirst) first = proxies[0];
  // Free before anything can throw.
  px_proxy_factory_free_proxies(proxies);

  if (!haveFirst) return false;
  BV_LOG_INFO("Libproxy returned the following proxy url: " << maskSecrets(withoutUserInfo(first)));
  if (first == "direct://") {
    BV_LOG_INFO("libproxy returned string identifying direct connection (w/o a proxy)");
    return false;
  }
  fillFromProxyUrl(first, out);
  return true;
}

}  // namespace bv_transfers
