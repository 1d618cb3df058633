#include "net/CCurlHandlesCache.h"

#include "bv-transfers/CSingletonImpl.h"
#include "log/LogLine.h"

BV_INSTANTIATE_SINGLETON(bv_transfers::CCurlHandlesCache);

namespace bv_transfers {

CCurlCachedHandle CCurlHandlesCache::getHandle(const std::string& key) {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  std::list<HandleSpec>& list = m_handles[key];
  for (HandleSpec& spec : list) {
    if (!spec.inUse) {
      spec.inUse = true;
      BV_LOG_INFO("Reusing handle: true");
      return CCurlCachedHandle(spec.handle, *this);
    }
  }
  BV_LOG_INFO("Reusing handle: false");
  CCurlHandle fresh;  // Throws before the list changes.
  list.emplace_back(fresh, true, false);
  return CCurlCachedHandle(list.back().handle, *this);
}

bool CCurlHandlesCache::find(CCurlHandle& handle, std::list<HandleSpec>*& list,
                             std::list<HandleSpec>::iterator& it) {
  for (auto& entry : m_handles) {
    for (auto i = entry.second.begin(); i != entry.second.end(); ++i) {
      // By address: the easy handle of a leased entry is its holder's to
      // renew without m_mtx, so it is never read here.
      if (&i->handle == &handle) {
        list = &entry.second;
        it = i;
        return true;
      }
    }
  }
  return false;
}

void CCurlHandlesCache::releaseHandle(CCurlHandle& handle) {
  // libcurl never reuses a connect-only connection, so a free entry keeps
  // none open: it gets a fresh easy handle and the old one is cleaned up.
  // Cleaning up (closing a TLS connection writes to it) and making a
  // handle happen outside m_mtx; only the pointer swap is under it.
  CURL* fresh = curl_easy_init();  // Null: the entry is dropped instead.
  CURL* old = nullptr;
  std::list<HandleSpec> dropped;  // Destroyed after the lock is released.
  {
    Poco::FastMutex::ScopedLock lock(m_mtx);
    std::list<HandleSpec>* list = nullptr;
    std::list<HandleSpec>::iterator it;
    if (find(handle, list, it)) {
      if (it->invalid || !fresh) {
        dropped.splice(dropped.end(), *list, it);
      } else {
        old = it->handle.exchange(fresh);
        fresh = nullptr;
        it->inUse = false;
      }
    }
  }
  if (fresh) curl_easy_cleanup(fresh);
  if (old) curl_easy_cleanup(old);
}

void CCurlHandlesCache::invalidateHandle(CCurlHandle& handle) {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  std::list<HandleSpec>* list = nullptr;
  std::list<HandleSpec>::iterator it;
  if (find(handle, list, it)) it->invalid = true;
}

size_t CCurlHandlesCache::handleCount(const std::string& key) {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  auto it = m_handles.find(key);
  return it == m_handles.end() ? 0 : it->second.size();
}

}  // namespace bv_transfers
