#ifndef BV_TRANSFERS_NET_CCURL_CACHED_HANDLE_H_
#define BV_TRANSFERS_NET_CCURL_CACHED_HANDLE_H_

#include <curl/curl.h>

namespace bv_transfers {

class CCurlHandle;
class CCurlHandlesCache;

// A lease of one cached easy handle, given back to the cache when the lease
// ends. Movable, not copyable; one thread uses a lease at a time.
class CCurlCachedHandle {
 public:
  CCurlCachedHandle(CCurlHandle& handle, CCurlHandlesCache& cache);
  CCurlCachedHandle(CCurlCachedHandle&& other) noexcept;
  CCurlCachedHandle(const CCurlCachedHandle&) = delete;
  CCurlCachedHandle& operator=(const CCurlCachedHandle&) = delete;
  ~CCurlCachedHandle();

  CURL* get() const;
  operator void*() const { return get(); }

  // A fresh easy handle in place of the leased one (same cache entry).
  bool renew() noexcept;

  // The handle and its connection are thrown away when the lease ends.
  void markInvalid();

 private:
  CCurlHandle* m_handle;       // Inside the cache; null once moved from.
  CCurlHandlesCache* m_cache;  // Not owned; outlives the lease.
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_NET_CCURL_CACHED_HANDLE_H_
