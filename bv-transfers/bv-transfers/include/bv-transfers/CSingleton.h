#ifndef BV_TRANSFERS_CSINGLETON_H_
#define BV_TRANSFERS_CSINGLETON_H_

#include <memory>

#include <Poco/Mutex.h>

#include "bv-transfers/BvTransfersExport.h"

namespace bv_transfers {

// A process-wide instance of T, made on first use with T's default
// constructor.
//
// One set of statics per T, and only one in the process: the statics and
// getInstance() are defined in CSingletonImpl.h, which only libbv-transfers
// includes, and every T is instantiated once, exported, inside the library
// (BV_INSTANTIATE_SINGLETON in T's own .cpp). Everybody else, the application
// included, sees the extern template declarations below and binds to the
// library's symbols, so e.g. CSingleton<CSleepPreventerCounterProxy> is one
// object for the application and the library.
//
// Adding a T: forward-declare it and add BV_DECLARE_SINGLETON(T) below, then
// put BV_INSTANTIATE_SINGLETON(T) in the library .cpp that defines T (after
// #include "bv-transfers/CSingletonImpl.h").
template <class T>
class BV_TRANSFERS_EXPORT CSingleton {
 public:
  // Creates the instance on the first call (non-throwing allocation). Null
  // when the allocation failed; an exception from T's constructor leaves the
  // instance unset and reaches the caller after m_mtx is released. Only the
  // creation is serialised: T guards its own state.
  static T* getInstance();

 private:
  CSingleton() = delete;

  static Poco::FastMutex m_mtx;          // Guards the creation of m_instance.
  static std::unique_ptr<T> m_instance;  // Destroyed at process exit.
};

class CCurlInitializer;
class CCryptoEngineInitializer;
class CCurlHandlesCache;
class CDatabaseDumpAnalyzer;
class CSleepPreventerCounterProxy;
class CDirectoriesWatcher;
class CSleepNotifierProxy;

#define BV_DECLARE_SINGLETON(T) \
  extern template class ::bv_transfers::CSingleton<T>

}  // namespace bv_transfers

BV_DECLARE_SINGLETON(bv_transfers::CCurlInitializer);
BV_DECLARE_SINGLETON(bv_transfers::CCryptoEngineInitializer);
BV_DECLARE_SINGLETON(bv_transfers::CCurlHandlesCache);
BV_DECLARE_SINGLETON(bv_transfers::CDatabaseDumpAnalyzer);
BV_DECLARE_SINGLETON(bv_transfers::CSleepPreventerCounterProxy);
BV_DECLARE_SINGLETON(bv_transfers::CDirectoriesWatcher);
BV_DECLARE_SINGLETON(bv_transfers::CSleepNotifierProxy);

#endif  // BV_TRANSFERS_CSINGLETON_H_
