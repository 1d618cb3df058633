#ifndef BV_TRANSFERS_CSINGLETON_IMPL_H_
#define BV_TRANSFERS_CSINGLETON_IMPL_H_

// Definitions behind CSingleton<T>. Included only by libbv-transfers sources
// that instantiate a singleton; never by the application (it would get a
// second, private set of statics).

#include <new>

#include "bv-transfers/CSingleton.h"

namespace bv_transfers {

template <class T>
Poco::FastMutex CSingleton<T>::m_mtx;

template <class T>
std::unique_ptr<T> CSingleton<T>::m_instance;

template <class T>
T* CSingleton<T>::getInstance() {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  if (!m_instance) m_instance.reset(new (std::nothrow) T());
  return m_instance.get();
}

}  // namespace bv_transfers

// Use at namespace scope, once per T, in the library .cpp that defines T.
#define BV_INSTANTIATE_SINGLETON(T) \
  template class ::bv_transfers::CSingleton<T>

#endif  // BV_TRANSFERS_CSINGLETON_IMPL_H_
