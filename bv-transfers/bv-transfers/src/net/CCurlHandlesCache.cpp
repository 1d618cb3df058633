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
      if (i->handle.get() == handle.get()) {
        list = &entry.second;
        it = i;
        return true;
      }
    }
  }
  return false;
}

void CCurlHandlesCache::releaseHandle(CCurlHandle& handle) {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  std::list<HandleSpec>* list = nullptr;
  std::list<HandleSpec>::iterator it;
  if (!find(handle, list, it)) return;
  if (it->invalid) {
    list->erase(it);  // The handle's destructor cleans it up.
  } else {
    it->inUse = false;
  }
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
