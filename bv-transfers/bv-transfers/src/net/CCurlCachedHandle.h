#ifndef BV_TRANSFERS_NET_CCURL_CACHED_HANDLE_H_
#define BV_TRANSFERS_NET_CCURL_CACHED_HANDLE_H_

#include <chrono>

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
  // The cache entry leased; stays the same when the easy handle is renewed.
  const CCurlHandle* entry() const { return m_handle; }
  operator void*() const { return get(); }

  // A fresh easy handle in place of the leased one (same cache entry).
  bool renew() noexcept;

  // The handle and its connection are thrown away when the lease ends.
  void markInvalid();

  // How long curl_helper's calls on the connection have spent in one
  // direction with nothing moving, since a byte last moved that way. Kept
  // across its calls, whatever the chunking of the caller; zero again when
  // connect opens a connection.
  struct Idle {
    std::chrono::steady_clock::duration receiving{0};
    std::chrono::steady_clock::duration sending{0};
  };
  Idle& idle() { return m_idle; }

 private:
  CCurlHandle* m_handle;       // Inside the cache; null once moved from.
  CCurlHandlesCache* m_cache;  // Not owned; outlives the lease.
  Idle m_idle;
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_NET_CCURL_CACHED_HANDLE_H_
