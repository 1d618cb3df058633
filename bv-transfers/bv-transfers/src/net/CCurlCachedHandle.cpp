#include "net/CCurlCachedHandle.h"

#include "net/CCurlHandle.h"
#include "net/CCurlHandlesCache.h"

namespace bv_transfers {

CCurlCachedHandle::CCurlCachedHandle(CCurlHandle& handle, CCurlHandlesCache& cache)
    : m_handle(&handle), m_cache(&cache) {}

CCurlCachedHandle::CCurlCachedHandle(CCurlCachedHandle&& other) noexcept
    : m_handle(other.m_handle), m_cache(other.m_cache), m_idle(other.m_idle) {
  other.m_handle = nullptr;
}

CCurlCachedHandle::~CCurlCachedHandle() {
  if (m_handle) m_cache->releaseHandle(*m_handle);
}

CURL* CCurlCachedHandle::get() const { return m_handle ? m_handle->get() : nullptr; }

bool CCurlCachedHandle::renew() noexcept { return m_handle && m_handle->renew(); }

void CCurlCachedHandle::markInvalid() {
  if (m_handle) m_cache->invalidateHandle(*m_handle);
}

}  // namespace bv_transfers
