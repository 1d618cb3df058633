#ifndef BV_TRANSFERS_NET_CCURL_HANDLES_CACHE_H_
#define BV_TRANSFERS_NET_CCURL_HANDLES_CACHE_H_

#include <cstddef>
#include <list>
#include <map>
#include <string>

#include <Poco/Mutex.h>

#include "net/CCurlCachedHandle.h"
#include "net/CCurlHandle.h"

namespace bv_transfers {

// Easy handles (and with them their open connections) per host, reused by
// the next exchange with that host. One instance, through
// CSingleton<CCurlHandlesCache>. Handles live until invalidated or the
// process ends; a list never shrinks except by invalid handles on release.
//
// m_mtx guards the map and every HandleSpec; it is never held during
// network I/O. Logging under it is allowed (the log mutex is innermost).
class CCurlHandlesCache {
 public:
  struct HandleSpec {
    HandleSpec(CCurlHandle& h, bool used, bool bad) : handle(h), inUse(used), invalid(bad) {}
    CCurlHandle handle;
    bool inUse;
    bool invalid;
  };

  CCurlHandlesCache() = default;
  CCurlHandlesCache(const CCurlHandlesCache&) = delete;
  CCurlHandlesCache& operator=(const CCurlHandlesCache&) = delete;

  // Leases the first free handle of key's list, or a new one appended to
  // it. Throws CCurlHandleCreateFailedException (m_mtx released).
  CCurlCachedHandle getHandle(const std::string& key);
  // Gives a leased handle back: an invalid one is destroyed, a valid one
  // becomes free. Unknown handles are ignored.
  void releaseHandle(CCurlHandle& handle);
  void invalidateHandle(CCurlHandle& handle);

  // Handles kept for key, leased or free.
  size_t handleCount(const std::string& key);

 private:
  // REQUIRES: m_mtx held.
  bool find(CCurlHandle& handle, std::list<HandleSpec>*& list, std::list<HandleSpec>::iterator& it);

  Poco::FastMutex m_mtx;
  std::map<std::string, std::list<HandleSpec>> m_handles;  // GUARDED_BY(m_mtx)
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_NET_CCURL_HANDLES_CACHE_H_
