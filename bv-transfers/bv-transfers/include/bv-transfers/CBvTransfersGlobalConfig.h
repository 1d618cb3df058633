#ifndef BV_TRANSFERS_CBV_TRANSFERS_GLOBAL_CONFIG_H_
#define BV_TRANSFERS_CBV_TRANSFERS_GLOBAL_CONFIG_H_

#include <memory>
#include <string>

#include <Poco/Mutex.h>
#include <Poco/URI.h>

#include "bv-transfers/BvTransfersExport.h"

namespace bv_transfers {

class CProxyConfigurationRetriever;

// The proxy to use for the REST end point.
struct BV_TRANSFERS_EXPORT ProxyConfig {
  Poco::URI uri;  // User information always cleared.
  std::string userName;
  std::string password;
};

// Process-wide settings the application fills once at start-up (REST end
// point, user agent, application files folder, in that order) and the
// library reads wherever it builds a path or opens a connection. Every
// accessor copies under m_mtx.
//
// Lock order: the log mutex may be held when m_mtx is taken (the log reads
// the files folder while it is created); nothing logs while m_mtx is held.
class BV_TRANSFERS_EXPORT CBvTransfersGlobalConfig {
 public:
  // Created on the first call, also when several threads race for it. Null
  // only when the allocation failed.
  static CBvTransfersGlobalConfig* getInstance();

  ~CBvTransfersGlobalConfig();

  // Stores the path, an empty one included (then the log and database are
  // bare names in the working folder).
  void setAppFilesPath(const std::wstring& path);
  // An empty value keeps the previous one.
  void setRestEndPointUrl(const std::string& url);
  void setUserAgent(const std::string& userAgent);

  std::wstring getAppFilesPath();
  std::string getRestEndPointUrl();
  std::string getUserAgent();

  // Copies the short OS version and its NUL into buffer when size (its
  // capacity on entry) is at least the text's length plus one; otherwise
  // copies nothing and returns false. size is set to the text's length
  // (without the NUL) in both cases.
  bool getOsVersionString(char* buffer, int& size);

  // The proxy for the REST end point (also used for other hosts). False for
  // a direct connection or when libproxy gives nothing. Throws
  // Poco::SyntaxException for a malformed end-point URL.
  bool getProxyConfig(ProxyConfig& config);

  // A PEM file of certificate authorities trusted in addition to the
  // system's, by the TLS context of the REST sessions and by libcurl.
  // Empty by default; the application never sets it (tests point it at a
  // test CA). Verification of the peer and its host name stays on.
  void setExtraCaFile(const std::string& path);
  std::string getExtraCaFile();

  // How long a raw connection may stay silent while a request is sent, a
  // response head is read or body bytes are awaited before the exchange
  // fails with dt_error 13. Default 60000 ms; values below 1 are ignored.
  void setNetworkInactivityTimeoutMs(long timeoutMs);
  long getNetworkInactivityTimeoutMs();

 private:
  CBvTransfersGlobalConfig();
  CBvTransfersGlobalConfig(const CBvTransfersGlobalConfig&) = delete;
  CBvTransfersGlobalConfig& operator=(const CBvTransfersGlobalConfig&) = delete;

  std::unique_ptr<Poco::FastMutex> m_mtx;
  std::wstring m_appFilesPath;    // GUARDED_BY(m_mtx)
  std::string m_restEndPointUrl;  // GUARDED_BY(m_mtx)
  std::string m_userAgent;        // GUARDED_BY(m_mtx)
  std::string m_extraCaFile;      // GUARDED_BY(m_mtx)
  long m_inactivityTimeoutMs;     // GUARDED_BY(m_mtx)
  // Made on first getProxyConfig under m_mtx, never replaced afterwards, so
  // it may be used after m_mtx is released.
  std::unique_ptr<CProxyConfigurationRetriever> m_proxyRetriever;

  static std::unique_ptr<CBvTransfersGlobalConfig> m_instancePtr;
};

// When the configuration exists and has a files folder, sets path to it in
// UTF-8 and creates the folder (with parents) if missing; creation errors
// are ignored. Otherwise path is left unchanged.
BV_TRANSFERS_EXPORT void getAppFilesPathHelper(std::string& path);

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_CBV_TRANSFERS_GLOBAL_CONFIG_H_
